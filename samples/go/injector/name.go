//go:build !broken

package main

const allocateName = "VirtualAllocEx"
