#pragma once

#include <functional>
#include <string>
#include <vector>

// The program path as one command-line argument that reaches the tool unchanged through the
// command interpreter (cmd.exe) and the tool's own argument parsing. A path without "%" and
// without a trailing backslash comes out as itself between double quotes. The interpreter
// expands %NAME% even inside quotes, so every "%" is left outside the quotes ("a"%"b"): the text
// between two "%" then always holds a double quote, which names no variable, and the tool's
// runtime joins the pieces back into one argument. Backslashes just before a closing quote are
// doubled so that the runtime does not read them as an escaped quote. A file name cannot hold a
// double quote, so nothing else needs care: & | < > ^ ( ) are literal inside quotes.
std::string quoteForCommandLine(const std::string& path);

// True when the command interpreter can carry `text` inside quotes: it holds no double quote and
// no character below U+0020. Win32 refuses both in file names, but NTFS keeps what other writers
// put there; a quote would end the quoting and a line feed would end the command.
bool canCarry(const std::string& text);

// The tool program (a full path) and its arguments, each quoted by quoteForCommandLine and
// separated by one blank.
std::string toolCommandLine(const std::string& program, const std::vector<std::string>& arguments);

// A finding as it may go into the deciding tool's command line: unchanged when every byte is
// printable ASCII other than " % ^ & | < > ! and backslash (the empty finding included), so
// that it can neither end its quotes, be expanded nor escape a quote; "UNKNOWN" otherwise.
std::string passableFinding(const std::string& finding);

// The packer check's command line: the quoted interpreter `python`, the switch -I, then the
// quoted script and program path. -I starts python isolated: no user site folder (a
// usercustomize.py there runs inside every run), no PYTHON* variables (PYTHONSTARTUP,
// PYTHONPATH, PYTHONHOME) and not the script's or the current folder on the module path.
std::string pythonCommandLine(const std::string& python,
                              const std::string& script,
                              const std::string& path);

// The quoted deciding tool `analyzer` (a full path), then the quoted program path and the five
// findings (each through passableFinding), each between double quotes and separated by one blank.
std::string analyzerCommandLine(const std::string& analyzer,
                                const std::string& path,
                                const std::vector<std::string>& findings);

// The whole command line of the interpreter `interpreter` (a full path) for one tool's
// `commandLine`: /d runs no AutoRun command from the registry first, /v:off keeps "!" literal
// whatever the registry says of delayed expansion, /c runs the line and ends with its status,
// and /s with the extra pair of quotes around the line makes the interpreter strip exactly that
// pair. Without /s a line that begins with a quote loses its first and its last quote.
std::string interpreterCommandLine(const std::string& interpreter, const std::string& commandLine);

// The time one tool run may take, in seconds: kToolSecondsDefault, or a smaller whole number
// 1..kToolSecondsDefault given in `value` (the KELVAROTHA_TOOL_SECONDS variable, which the
// tests use to lower the bound). Anything else (empty, zero, larger, signs, blanks, other
// characters) gives the default, so the variable can only shorten a run.
constexpr unsigned kToolSecondsDefault = 120;
unsigned toolTimeBoundSeconds(const std::string& value);

// How many times a tool run is started before it counts as failed, and the pause before each
// try after the first. Process creation can fail for a moment and succeed the next (Windows runs
// short of a resource; under Wine a new process now and then dies in its own start-up, and the
// CreateProcess that made it fails with ERROR_INTERNAL_ERROR). It can fail at either step of a
// run: the scan's start of the interpreter, or the interpreter's start of the tool. A tool that
// was not started ran nothing, so trying again cannot repeat a tool's work or join two runs'
// output.
constexpr int kStartAttempts = 3;
constexpr unsigned kStartPauseMs[kStartAttempts] = {0, 50, 250};

// The status the interpreter ends with when it could not start the program of its command line,
// after its message "... is not recognized as an internal or external command" (9009). Wine's
// interpreter ends so for every program it failed to start, one that died in its own start-up
// included. None of the tools ends with it, so a run with this status had no tool in it.
constexpr unsigned long kToolNotStartedStatus = 9009;

// One try of a run: false when its tool was not started (the interpreter could not be started,
// or it ended with kToolNotStartedStatus), true when it was, with the run's answer in `answer`,
// whatever that is.
using RunTry = std::function<bool(std::string& answer)>;

// Tries `tryRun` until its tool starts, at most kStartAttempts times, calling `pause` with
// kStartPauseMs before each try after the first. The answer of the run whose tool started, or
// "ERROR" when none did. A run whose tool started is never tried again, whatever its answer.
std::string runStartingAgain(const RunTry& tryRun, const std::function<void(unsigned)>& pause);

// The first file `name` + extension found along `pathValue` (the PATH variable: entries split at
// ";", each stripped of surrogate double quotes), trying the extensions of `pathExtensions`
// (PATHEXT; ".COM;.EXE;.BAT;.CMD" when empty) in their order within each entry, as the
// interpreter searches. Only absolute entries count (isAbsolutePath): a drive path ("C:\...") or a
// share ("\\server\..."). The current folder, a relative entry, a drive-relative one ("C:x") and a
// root-relative one ("\x") are never searched, so nothing in the folder being scanned can stand
// in for the interpreter. `isFile` says whether a full path names a file. Empty when none does.
std::string findOnPath(const std::string& name,
                       const std::string& pathValue,
                       const std::string& pathExtensions,
                       const std::function<bool(const std::string& path)>& isFile);
