@echo off
rem Registers halvern.dll with the Windows SNMP service as an extension agent.
rem Usage, as administrator:  register.cmd C:\full\path\to\halvern.dll
rem Then restart the SNMP service. Running it again adds nothing. Where the
rem service is not installed yet it makes the service's keys, as the MSI
rem does, and the service reads them once it is added.
rem Delayed expansion stays off: it would eat the ! of a path such as C:\a!b!.
setlocal EnableExtensions DisableDelayedExpansion
set "AGENT_KEY=SOFTWARE\halvern\SNMPAgent\CurrentVersion"
set "SERVICE_KEY=SYSTEM\CurrentControlSet\Services\SNMP"
set "AGENTS=HKLM\%SERVICE_KEY%\Parameters\ExtensionAgents"

set "DLL=%~1"
if "%DLL%"=="" (
    echo usage: register.cmd C:\full\path\to\halvern.dll 1>&2
    exit /b 2
)
set "ROOTED="
if "%DLL:~1,2%"==":\" set "ROOTED=1"
if "%DLL:~0,2%"=="\\" set "ROOTED=1"
if not defined ROOTED (
    echo register: "%DLL%" is not an absolute path; give the DLL's full path 1>&2
    exit /b 2
)
if not exist "%DLL%" (
    echo register: "%DLL%" does not exist 1>&2
    exit /b 2
)
rem A folder, also one given with a trailing backslash, is no DLL; and that
rem backslash would escape reg's closing quote.
if exist "%DLL%\*" (
    echo register: "%DLL%" is a folder; give the DLL's full path 1>&2
    exit /b 2
)
rem The outermost of the service's keys that this makes, which unregister.cmd
rem deletes again. reg never waits for an answer: its input is empty.
set "CREATED="
for %%k in ("%SERVICE_KEY%\Parameters\ExtensionAgents" "%SERVICE_KEY%\Parameters" "%SERVICE_KEY%") do (
    reg query "HKLM\%%~k" <nul >nul 2>&1
    if errorlevel 1 set "CREATED=%%~k"
)

reg add "HKLM\%AGENT_KEY%" /v Pathname /t REG_SZ /d "%DLL%" /f <nul >nul
if errorlevel 1 (
    echo register: cannot write HKLM\%AGENT_KEY%; run as administrator 1>&2
    exit /b 1
)
if defined CREATED reg add "HKLM\SOFTWARE\halvern\SNMPAgent" /v CreatedKey /t REG_SZ /d "%CREATED%" /f <nul >nul

rem Already listed, under a name of any kind: nothing more to add.
set "LISTED="
for /f "delims=" %%l in ('reg query "%AGENTS%" 2^>nul ^<nul') do (
    set "LINE=%%l"
    call :listed
)
if defined LISTED exit /b 0

set /a N=1
:free_name
reg query "%AGENTS%" /v %N% <nul >nul 2>&1
if not errorlevel 1 (
    set /a N+=1
    goto free_name
)
reg add "%AGENTS%" /v %N% /t REG_SZ /d "%AGENT_KEY%" /f <nul >nul
if errorlevel 1 (
    echo register: cannot write %AGENTS%; run as administrator 1>&2
    exit /b 1
)
echo halvern: registered as %AGENTS%\%N%; restart the SNMP service
exit /b 0

:listed
rem Whether LINE, a line of reg query's ("    name    TYPE    data"), is a
rem value naming our key, REG_SZ or REG_EXPAND_SZ, which the service reads
rem alike. The name is what stands between the indent and the type; call
rem expands TYPE and AGENT_KEY inside the substitution.
set "TYPE=REG_SZ"
set "DATA=%LINE:*    REG_SZ    =%"
if not "%DATA%"=="%LINE%" goto listed_type
set "TYPE=REG_EXPAND_SZ"
set "DATA=%LINE:*    REG_EXPAND_SZ    =%"
:listed_type
if "%DATA%"=="%LINE%" exit /b 0
if /i not "%DATA%"=="%AGENT_KEY%" exit /b 0
set "NAME=%LINE:~4%"
call set "NAME=%%NAME:    %TYPE%    %AGENT_KEY%=%%"
echo halvern: registered as %AGENTS%\%NAME%
set "LISTED=1"
exit /b 0
