//go:build broken

package main

// The broken twin: a name no DLL exports, so its lookup fails.
const serviceManager = "OpenSCManagerZ"
