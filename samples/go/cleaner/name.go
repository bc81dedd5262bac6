//go:build !broken

package main

const serviceManager = "OpenSCManagerW"
