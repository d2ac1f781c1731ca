// The cold start: a fresh process's first request, measured in a child
// process of the benchmark per round, so that nothing of an earlier request
// (urlmon's per-process state, the DLL, COM's class cache) is in place.
#pragma once

#include <string>

namespace bench
{
// What a child process times, from just before its first step to the end:
// the first bind of the process to the 1 KiB file, through file: or through
// quillmarsh: as registered (urlmon finds the handler in the registry and COM
// loads the DLL), or LoadLibraryW of the registered DLL alone. Floor is what
// quillmarsh: adds to file: at the least: LoadLibraryW of a DLL that does
// nothing (qm_bench_empty.dll, beside this program) and the floor request's
// platform calls, made for the first time in a process after its first
// file: bind (not counted).
enum class EColdStep
{
    FileBind,
    HandlerBind,
    LoadDll,
    Floor,
};
const wchar_t* ColdStepName(EColdStep step);
// Throws std::runtime_error for a name that is none of the steps.
EColdStep ColdStepFromName(const std::wstring& sName);

// In this process, which has made no bind yet: the time of the step, in µs.
// Throws std::runtime_error when it fails or delivers other than 1 KiB.
double TimeColdStep(EColdStep step);

// Runs "<this program> coldstart-once <step>" and answers the time it
// printed, in µs. Throws std::runtime_error when the child fails or hangs.
double TimeColdStepInChild(EColdStep step);

// The file Quillmarsh.dll as registered for the handler's class
// (InprocServer32); empty when the class is not registered.
std::wstring RegisteredServerPath();
} // namespace bench
