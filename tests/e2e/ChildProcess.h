// Runs a program of the prefix (regsvr32, cscript, qmfetch) as a client
// would, with its output captured and a hard time limit: a child that does
// not end in time is killed with everything it started, and the result says so.
// Every failure of a test prints the children the test ran before it
// (command line, exit code, both outputs), whatever the assertion printed.
#pragma once

#include <windows.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace e2e
{
struct CChildResult
{
    std::wstring sCommandLine;
    bool bStarted = false;
    bool bTimedOut = false;
    DWORD dwExitCode = 0;
    DWORD dwElapsedMs = 0;
    std::string sOut;
    std::string sErr;
    // Why the program could not be started, when it could not.
    std::wstring sStartError;
};

// Quotes one argument by the rules of CommandLineToArgvW.
std::wstring QuoteArgument(const std::wstring& sArgument);

// A variable of the child's environment set to a value, or removed.
struct CEnvironmentChange
{
    std::wstring sName;
    std::optional<std::wstring> value;
};
using CEnvironmentChanges = std::vector<CEnvironmentChange>;

// Runs the program with these arguments (each quoted as needed), in this
// process's environment with the changes made.
CChildResult RunChild(const std::wstring& sProgram, const std::vector<std::wstring>& arguments, DWORD dwTimeoutMs,
                      const CEnvironmentChanges& environment = {});

// For a failure message: the command line, the exit code, the time and
// both outputs.
std::string Describe(const CChildResult& result);
// For GoogleTest's messages: Describe.
void PrintTo(const CChildResult& result, std::ostream* pOut);
} // namespace e2e
