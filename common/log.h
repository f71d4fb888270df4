#pragma once

#include <functional>
#include <string>

namespace kanadamari {

// The single diagnostic sink. By default writes "kanadamari: <message> (<code>)" and a newline
// to stderr. Safe to call from any thread.
void LogDiagnostic(const char* message, long code);

// A line for the user that carries no code, "kanadamari: <line>", through the same sink (which
// receives it with code 0).
void LogLine(const std::string& line);

// Replaces the sink (tests capture diagnostics this way); an empty function restores stderr.
using DiagnosticSink = std::function<void(const std::string& message, long code)>;
void SetDiagnosticSink(DiagnosticSink sink);

}  // namespace kanadamari
