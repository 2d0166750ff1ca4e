@echo off
rem Removes what register.cmd added: halvern's ExtensionAgents value and its key.
rem Usage, as administrator:  unregister.cmd   (then restart the SNMP service)
setlocal EnableExtensions DisableDelayedExpansion
set "AGENT_KEY=SOFTWARE\halvern\SNMPAgent\CurrentVersion"
set "AGENTS=HKLM\SYSTEM\CurrentControlSet\Services\SNMP\Parameters\ExtensionAgents"

for /f "tokens=1,2,*" %%a in ('reg query "%AGENTS%" 2^>nul ^<nul') do (
    if /i "%%c"=="%AGENT_KEY%" (
        reg delete "%AGENTS%" /v %%a /f <nul >nul
        if errorlevel 1 (
            echo unregister: cannot remove %AGENTS%\%%a; run as administrator 1>&2
            exit /b 1
        )
        echo halvern: removed %AGENTS%\%%a
    )
)

reg query "HKLM\SOFTWARE\halvern\SNMPAgent" <nul >nul 2>&1
if not errorlevel 1 reg delete "HKLM\SOFTWARE\halvern\SNMPAgent" /f <nul >nul
rem The maker's key goes too when nothing else is left in it.
set "LEFT="
for /f "delims=" %%l in ('reg query "HKLM\SOFTWARE\halvern" 2^>nul ^<nul') do (
    if /i not "%%l"=="HKEY_LOCAL_MACHINE\SOFTWARE\halvern" set "LEFT=1"
)
if not defined LEFT reg delete "HKLM\SOFTWARE\halvern" /f <nul >nul 2>&1
echo halvern: unregistered; restart the SNMP service
exit /b 0
