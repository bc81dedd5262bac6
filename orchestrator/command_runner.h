#pragma once

#include <string>

// Windows only: command_runner_win.cpp starts the tools, and only the Windows program and its
// Wine tests call it. The portable pipeline takes its runner as a CommandRunner (pipeline.h), so
// the native build needs no stand-in here.

// Runs `commandLine` (a tool's full path and its quoted arguments, see toolCommandLine) through
// cmd.exe from the system folder, never the one COMSPEC names, with the switches of
// interpreterCommandLine. The interpreter is made inside a job object of its own (ended with
// its last handle, no breakaway); where Windows cannot take the job at creation (before Windows
// 10 1607) it starts suspended and goes into the job before it runs. Either way every process of
// the run is in the job. Its standard output and standard error go into one pipe, read to its end
// with CR LF turned into LF; standard input is the NUL device and the pipe is the only handle the
// interpreter inherits. Nothing is written anywhere, so scans at once in one folder and a
// current folder that cannot be written change nothing.
// Each run has toolTimeBound() seconds: when they pass before the pipe has ended and the
// interpreter has exited, the whole job is ended and the answer is "TIMEOUT". After a run that
// ends in time the job's only handle is closed, which ends whatever a tool left behind in it.
// A run whose tool was not started (the interpreter could not be started or put in its job, or
// it ended with kToolNotStartedStatus) has run nothing and is made again, kStartAttempts times
// in all (runStartingAgain); a run whose tool started is never repeated.
// Returns the text when the interpreter ends with status 0, "ERROR" when the tool is not started
// in any of those tries or the interpreter ends with another status, "NO_RESULT" when the pipe
// cannot be made or read, and "TIMEOUT". The line is WTF-8 and reaches the interpreter as the same
// UTF-16; the runner quotes nothing itself.
std::string runCommand(const std::string& commandLine);

// The time bound of one tool run in seconds: 120, or less when KELVAROTHA_TOOL_SECONDS holds a
// whole number 1..120 (see toolTimeBoundSeconds).
unsigned toolTimeBound();
