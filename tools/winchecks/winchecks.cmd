@echo off
rem The Quillmarsh check kit: checks on this Windows what the tests under
rem Wine cannot show, in each bitness the system has, one line per check:
rem   [x86] name | expected: ... | got: ... | ok, DIFFERS, skipped: why, or manual: steps
rem Manual lines are steps for a person; docs/wine-and-windows.md says what
rem each check is for. Run it from a prompt as the user whose hosts load the
rem handler, and once more from an elevated prompt; save what it prints with
rem   winchecks.cmd quillmarsh://Product/page.html > result.txt
rem The URL (optional) names a served file of an installed product; without
rem it the download check is skipped. Exit code 1 when some check differs.
setlocal
set "kit=%~dp0"
set "url=%~1"
set "urlargs="
if defined url set urlargs=--url "%url%"
set rc=0

rem The release puts qmfetch and qmlist in x86\ and x64\ beside this folder.
"%kit%x86\qmwincheck.exe" --tools "%kit%..\x86" %urlargs%
if errorlevel 1 set rc=1

rem A 32-bit system has no 64-bit hosts; a 32-bit prompt on 64-bit Windows
rem says so by PROCESSOR_ARCHITEW6432.
if /i "%PROCESSOR_ARCHITECTURE%"=="x86" if not defined PROCESSOR_ARCHITEW6432 goto done
if exist "%kit%x64\qmwincheck.exe" (
    "%kit%x64\qmwincheck.exe" --tools "%kit%..\x64" --no-manual %urlargs%
    if errorlevel 1 set rc=1
) else (
    echo [x64] kit.x64 ^| expected: x64\qmwincheck.exe ^| got: - ^| skipped: the kit has no x64\qmwincheck.exe
)

:done
exit /b %rc%
