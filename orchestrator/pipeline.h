#pragma once

#include "application.h"

// Prints one program's block: name, path and protected-folder flag; for one of the system's own
// programs a skip notice and nothing more; otherwise the five analyzers' findings, the deciding
// tool's whole output, the final verdict and the process-protection line(s). The tools run one
// after the other through the command interpreter.
void analyzeApplication(const Application& application);
