#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "transcript.h"

// What kelvarotha-report writes from a transcript read back: the console summary, the JSON
// Lines for a log pipeline and the page to look at. Each is built whole as a string.

// The counts of a transcript: the programs kept in it and those counted only (see
// kMaxKeptPrograms).
ReportCounts countTranscript(const Transcript& transcript);

// The summary for the console: the counts, where the transcript stopped (when it did not end
// with its closing block), then each SUSPICIOUS and each UNKNOWN program with its path,
// findings, score and the deciding tool's reasons.
std::string summaryText(const Transcript& transcript, const std::string& host);

// `text` as a JSON string literal: quote, backslash and every byte below 0x20 escaped; UTF-8
// passes as it is, a lone surrogate (WTF-8, from a file name) becomes its \u escape, and a byte
// that begins no well-formed sequence becomes U+FFFD, so the line is always valid UTF-8 JSON.
std::string jsonString(const std::string& text);

// One summary object (the only one without a "path" key), then one object per program, each
// on one line ending with LF. `host` (empty when unknown) goes into every object.
std::string jsonLines(const Transcript& transcript, const std::string& host);

// `text` safe inside HTML text and attribute values; lone surrogates and bytes that begin no
// well-formed sequence become U+FFFD.
std::string htmlText(const std::string& text);

// One self-contained page: no script, no file or address outside it. The counts, a bar of the
// verdicts, and the SUSPICIOUS and UNKNOWN programs in a table, highest score first, with
// their findings and reasons. Fits a phone's width as well as a desktop window.
std::string htmlPage(const Transcript& transcript, const std::string& host);
