#pragma once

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

// The tool's command text, a blank and the quoted program path.
std::string toolCommandLine(const std::string& commandText, const std::string& path);

// A finding as it may go into the deciding tool's command line: unchanged when every byte is
// printable ASCII other than " % ^ & | < > ! and backslash (the empty finding included), so
// that it can neither end its quotes, be expanded nor escape a quote; "UNKNOWN" otherwise.
std::string passableFinding(const std::string& finding);

// "analyzer.exe", then the quoted program path and the five findings (each through
// passableFinding), each between double quotes and separated by one blank.
std::string analyzerCommandLine(const std::string& path, const std::vector<std::string>& findings);
