@echo off
rem Removes what register.cmd added: halvern's ExtensionAgents values, its
rem key, and the service's keys that register.cmd made where nothing else is
rem left in them.
rem Usage, as administrator:  unregister.cmd   (then restart the SNMP service)
setlocal EnableExtensions DisableDelayedExpansion
set "AGENT_KEY=SOFTWARE\halvern\SNMPAgent\CurrentVersion"
set "SERVICE_KEY=SYSTEM\CurrentControlSet\Services\SNMP"
set "AGENTS=HKLM\%SERVICE_KEY%\Parameters\ExtensionAgents"

rem Each value naming our key, whatever its name holds (spaces included).
for /f "delims=" %%l in ('reg query "%AGENTS%" 2^>nul ^<nul') do (
    set "LINE=%%l"
    call :remove
    if errorlevel 1 exit /b 1
)

set "CREATED="
for /f "tokens=2,*" %%a in ('reg query "HKLM\SOFTWARE\halvern\SNMPAgent" /v CreatedKey 2^>nul ^<nul') do (
    set "CREATED=%%b"
)
reg query "HKLM\SOFTWARE\halvern\SNMPAgent" <nul >nul 2>&1
if not errorlevel 1 reg delete "HKLM\SOFTWARE\halvern\SNMPAgent" /f <nul >nul
rem The maker's key goes too when nothing else is left in it.
call :drop_if_empty "SOFTWARE\halvern"
rem So do the service's keys that registering made, innermost first.
for %%k in ("%SERVICE_KEY%\Parameters\ExtensionAgents" "%SERVICE_KEY%\Parameters" "%SERVICE_KEY%") do (
    if defined CREATED call :drop_if_empty %%k
    if /i "%%~k"=="%CREATED%" set "CREATED="
)
echo halvern: unregistered; restart the SNMP service
exit /b 0

:remove
rem Removes the value of LINE, a line of reg query's ("    name    TYPE
rem    data"), if it names our key, REG_SZ or REG_EXPAND_SZ, which the
rem service reads alike. The name is what stands between the indent and the
rem type; call expands TYPE and AGENT_KEY inside the substitution.
set "TYPE=REG_SZ"
set "DATA=%LINE:*    REG_SZ    =%"
if not "%DATA%"=="%LINE%" goto remove_type
set "TYPE=REG_EXPAND_SZ"
set "DATA=%LINE:*    REG_EXPAND_SZ    =%"
:remove_type
if "%DATA%"=="%LINE%" exit /b 0
if /i not "%DATA%"=="%AGENT_KEY%" exit /b 0
set "NAME=%LINE:~4%"
call set "NAME=%%NAME:    %TYPE%    %AGENT_KEY%=%%"
reg delete "%AGENTS%" /v "%NAME%" /f <nul >nul
if errorlevel 1 (
    echo unregister: cannot remove %AGENTS%\%NAME%; run as administrator 1>&2
    exit /b 1
)
echo halvern: removed %AGENTS%\%NAME%
exit /b 0

:drop_if_empty
rem Deletes HKLM\%1 if it holds no value and no key.
set "LEFT="
for /f "delims=" %%l in ('reg query "HKLM\%~1" 2^>nul ^<nul') do (
    if /i not "%%l"=="HKEY_LOCAL_MACHINE\%~1" set "LEFT=1"
)
if not defined LEFT reg delete "HKLM\%~1" /f <nul >nul 2>&1
exit /b 0
