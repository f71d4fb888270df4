#pragma once

#include <functional>
#include <string>

// The single diagnostic sink. By default writes "kanadamari: <message> (<code>)" and a newline
// to stderr. Safe to call from any thread.
void LogDiagnostic(const char* message, long code);

// Replaces the sink (tests capture diagnostics this way); an empty function restores stderr.
using DiagnosticSink = std::function<void(const std::string& message, long code)>;
void SetDiagnosticSink(DiagnosticSink sink);
