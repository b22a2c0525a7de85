; Installer of the release program: its own folder under Program Files, a
; Start-menu shortcut, optionally the autostart value, and an uninstaller that
; removes only what was installed (the settings file in the Windows folder and
; the backups stay). Installing over an installation upgrades it in place.
; makensis -DPROGRAM=<program> -DOUTFILE=<installer> -DICON=<icon>
;          -DVERSION=<x.y.z> -DVERSION4=<x.y.z.w> installer.nsi
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
; A program file that cannot be written stops the installation; it is never skipped.
AllowSkipFiles off

!ifndef VERSION | VERSION4
  !error "VERSION and VERSION4 come from the build (the CMake project version)"
!endif

!define APPNAME "Zelvar数据库备份"
!define EXENAME "Zelvar数据库备份.exe"
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZelvarBackup"
; The program's main window. Found by its class only: the title is ANSI text
; and reads differently under a code page other than the Chinese one.
!define WINDOW_CLASS "ZelvarBackupMainWindow"
; Where the program's 跟随系统启动 button writes (win32/autostart.cpp). Both are
; 32-bit, so both land in the same registry view.
!define RUNKEY "software\microsoft\windows\CurrentVersion\Run"
!define RUNVALUE "DAVO"
!define SYNCHRONIZE 0x00100000
!define CLOSE_WAIT_MS 30000

Name "${APPNAME}"
Caption "${APPNAME} ${VERSION} 安装程序"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\${APPNAME}"
; An installation already here is upgraded where it is.
InstallDirRegKey HKLM "${UNINSTKEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "x64.nsh"
!include "WinMessages.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "启动${APPNAME}"
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgramAsUser
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "${APPNAME}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "${APPNAME} 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${VERSION4}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "CompanyName" "Zelvar"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "Zelvar"

; A running program holds its file, which then can be neither replaced nor
; deleted. Each running copy is asked to close as a user closes it (WM_CLOSE
; to its main window: it closes its connections and removes its icon), and
; its process is waited for. One that does not end stops the whole run before
; anything is changed; in silent mode without asking.
!macro DEFINE_CLOSE_RUNNING un stopping
Function ${un}CloseRunningProgram
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  ${Do}
    FindWindow $0 "${WINDOW_CLASS}"
    ${If} $0 P= 0
      ${Break}
    ${EndIf}
    DetailPrint "正在关闭正在运行的${APPNAME}……"
    System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r1)'
    System::Call 'kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i r1) p.r2'
    System::Call 'user32::PostMessage(p r0, i ${WM_CLOSE}, p 0, p 0)'
    StrCpy $3 -1
    ${If} $2 P<> 0
      System::Call 'kernel32::WaitForSingleObject(p r2, i ${CLOSE_WAIT_MS}) i.r3'
      ; With its window gone the program is on its way out, only slow about it.
      System::Call 'user32::IsWindow(p r0) i.r4'
      ${If} $3 <> 0
      ${AndIf} $4 = 0
        System::Call 'kernel32::WaitForSingleObject(p r2, i ${CLOSE_WAIT_MS}) i.r3'
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p r2)'
    ${EndIf}
    ${If} $3 <> 0
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "${APPNAME}正在运行，未能将它关闭（它可能正在备份或还原）。$\r$\n$\r$\n请稍候再点“重试”，或先从通知区域的图标关闭它；点“取消”将${stopping}，不做任何更改。" \
        /SD IDCANCEL IDRETRY retry
      DetailPrint "${APPNAME}仍在运行，已${stopping}。"
      Abort "${APPNAME}仍在运行，已${stopping}。"
      retry:
    ${EndIf}
  ${Loop}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro DEFINE_CLOSE_RUNNING "" "停止安装"
!insertmacro DEFINE_CLOSE_RUNNING "un." "停止卸载"

; The installer runs elevated, and a program it started directly would be
; elevated too: it would write the real C:\windows\zvsql.ini while the user's
; own later runs read a virtualised copy, so the settings would seem lost.
; Explorer runs as the signed-in user; a new explorer.exe given a file hands
; it to the running shell, which opens it unelevated in that user's session.
; (makensis ships no plugin that starts a program as the user, and this needs
; no scheduled task.)
Function StartProgramAsUser
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\${EXENAME}"'
FunctionEnd

Section "程序文件" SecMain
  SectionIn RO
  Call CloseRunningProgram
  SetOutPath "$INSTDIR"
  File "/oname=${EXENAME}" "${PROGRAM}"
  WriteUninstaller "$INSTDIR\卸载.exe"
  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\${APPNAME}"
  CreateShortcut "$SMPROGRAMS\${APPNAME}\${APPNAME}.lnk" "$INSTDIR\${EXENAME}"
  CreateShortcut "$SMPROGRAMS\${APPNAME}\卸载 ${APPNAME}.lnk" "$INSTDIR\卸载.exe"
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayName" "${APPNAME}"
  WriteRegStr HKLM "${UNINSTKEY}" "UninstallString" '"$INSTDIR\卸载.exe"'
  WriteRegStr HKLM "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\${EXENAME}"
  WriteRegStr HKLM "${UNINSTKEY}" "Publisher" "Zelvar"
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
  WriteRegDWORD HKLM "${UNINSTKEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTKEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTKEY}" "EstimatedSize" $0
SectionEnd

; Exactly what the program's button writes for this installation: a standard
; user's program cannot write under HKLM, this elevated installer can. Left
; unchecked, an existing value is kept as it is.
Section "跟随系统启动" SecAutostart
  WriteRegStr HKLM "${RUNKEY}" "${RUNVALUE}" "$INSTDIR\${EXENAME}"
SectionEnd

; Removes the autostart value of the current registry view when it names this
; installation's program; one that names another program stays.
!macro REMOVE_OWN_AUTOSTART
  ClearErrors
  ReadRegStr $0 HKLM "${RUNKEY}" "${RUNVALUE}"
  ${IfNot} ${Errors}
  ${AndIf} $0 == "$INSTDIR\${EXENAME}"  ; case-insensitive, as paths are
    DeleteRegValue HKLM "${RUNKEY}" "${RUNVALUE}"
  ${EndIf}
!macroend

Section "Uninstall"
  Call un.CloseRunningProgram
  SetShellVarContext all
  Delete "$SMPROGRAMS\${APPNAME}\${APPNAME}.lnk"
  Delete "$SMPROGRAMS\${APPNAME}\卸载 ${APPNAME}.lnk"
  RMDir "$SMPROGRAMS\${APPNAME}"
  Delete "$INSTDIR\${EXENAME}"
  Delete "$INSTDIR\卸载.exe"
  RMDir "$INSTDIR"
  ; The program's button writes in the 32-bit view; a value someone put in
  ; the 64-bit view for this program starts it just the same.
  !insertmacro REMOVE_OWN_AUTOSTART
  ${If} ${RunningX64}
    SetRegView 64
    !insertmacro REMOVE_OWN_AUTOSTART
    SetRegView 32
  ${EndIf}
  DeleteRegKey HKLM "${UNINSTKEY}"
SectionEnd
