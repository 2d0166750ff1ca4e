@echo off
rem Registers halvern.dll with the Windows SNMP service as an extension agent.
rem Usage, as administrator:  register.cmd C:\full\path\to\halvern.dll
rem Then restart the SNMP service. Running it again adds nothing.
rem Delayed expansion stays off: it would eat the ! of a path such as C:\a!b!.
setlocal EnableExtensions DisableDelayedExpansion
set "AGENT_KEY=SOFTWARE\halvern\SNMPAgent\CurrentVersion"
set "AGENTS=HKLM\SYSTEM\CurrentControlSet\Services\SNMP\Parameters\ExtensionAgents"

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
rem reg never waits for an answer: its input is empty.
reg query "%AGENTS%" <nul >nul 2>&1
if errorlevel 1 (
    echo register: the SNMP service is not installed: %AGENTS% is missing 1>&2
    exit /b 1
)

reg add "HKLM\%AGENT_KEY%" /v Pathname /t REG_SZ /d "%DLL%" /f <nul >nul
if errorlevel 1 (
    echo register: cannot write HKLM\%AGENT_KEY%; run as administrator 1>&2
    exit /b 1
)

rem Already listed: nothing more to add.
for /f "tokens=1,2,*" %%a in ('reg query "%AGENTS%" 2^>nul ^<nul') do (
    if /i "%%c"=="%AGENT_KEY%" (
        echo halvern: registered as %AGENTS%\%%a
        exit /b 0
    )
)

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
