; The Windows installer: a per-user install (no elevation, so that the program's own updates need
; none either) of the release folder into %LOCALAPPDATA%\Programs\Velquarry, a Start-menu entry and
; an entry in the user's list of installed programs. The uninstaller removes the program, its
; login Run value and its Start-menu entry, and keeps settings, history and logs unless
; "同时删除设置和备份" is ticked (silently: /DELETEDATA).
; makensis -DSTAGE=<release folder> -DVERSION=<x.y.z> -DOUTFILE=<installer.exe> installer.nsi
; A 64-bit installer for a 64-bit program (and a 64-bit-only wine).
Target amd64-unicode
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define PRODUCT "Velquarry服务器管理器"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velquarry"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define PROGRAM "VelquarryServerManager.exe"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Velquarry"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

!define MUI_ICON "${STAGE}\versions\v${VERSION}\resources\icon.ico"
!define MUI_UNICON "${STAGE}\versions\v${VERSION}\resources\icon.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

Section "${PRODUCT}" Install
    SetShellVarContext current
    SetOutPath "$INSTDIR"
    File /r "${STAGE}\*.*"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateDirectory "$SMPROGRAMS\Velquarry"
    CreateShortcut "$SMPROGRAMS\Velquarry\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Velquarry"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "un.${PRODUCT}" UninstallProgram
    SectionIn RO
    SetShellVarContext current
    DeleteRegValue HKCU "${RUN_KEY}" "VelquarryServer"
    Delete "$SMPROGRAMS\Velquarry\${PRODUCT}.lnk"
    RMDir "$SMPROGRAMS\Velquarry"
    Delete "$INSTDIR\${PROGRAM}"
    RMDir /r "$INSTDIR\versions"
    Delete "$INSTDIR\uninstall.exe"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    RMDir "$INSTDIR"
SectionEnd

; Settings, history, logs and everything else the program keeps in its folder.
Section /o "un.同时删除设置和备份" UninstallData
    RMDir /r "$INSTDIR"
SectionEnd

Function un.onInit
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/DELETEDATA" $1
    ${IfNot} ${Errors}
        !insertmacro SelectSection ${UninstallData}
    ${EndIf}
FunctionEnd
