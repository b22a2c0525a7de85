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
!define CLOSE_WAIT_STEPS 300  ; of 100 ms
; How long a copy of the program may take to answer before it counts as busy
; (a timed backup that is about to end still gets its chance).
!define ANSWER_WAIT_MS 20000
!define SMTO_NORMAL 0

Name "${APPNAME}"
Caption "${APPNAME} ${VERSION} 安装程序"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES32\${APPNAME}"
; An installation already here is upgraded where it is.
InstallDirRegKey HKLM "${UNINSTKEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "x64.nsh"
!include "WinMessages.nsh"

; Set when a running copy of the program was closed to be replaced.
Var closedRunning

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
; deleted. Each running copy is first asked whether it answers at all: one
; busy in a long backup or restore does not, and a close request queued for it
; would end it once it is done, after the user chose to change nothing. Only a
; copy that answers is asked to close as a user closes it (WM_CLOSE to its main
; window: it closes its connections and removes its icon), and its process is
; waited for. A window that is gone by then needs nothing more. One that does
; not end stops the whole run before anything is changed; in silent mode
; without asking.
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
    StrCpy $3 0
    System::Call 'user32::SendMessageTimeout(p r0, i ${WM_NULL}, p 0, p 0, i ${SMTO_NORMAL}, i ${ANSWER_WAIT_MS}, *p .r4) p.r4'
    System::Call 'user32::IsWindow(p r0) i.r1'
    ${If} $1 = 0
      ${Continue}
    ${ElseIf} $4 P= 0
      StrCpy $3 -1
    ${Else}
      System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r1)'
      System::Call 'kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i r1) p.r2'
      System::Call 'user32::PostMessage(p r0, i ${WM_CLOSE}, p 0, p 0)'
      ${If} $2 P<> 0
        System::Call 'kernel32::WaitForSingleObject(p r2, i ${CLOSE_WAIT_MS}) i.r3'
        ; With its window gone the program is on its way out, only slow about it.
        System::Call 'user32::IsWindow(p r0) i.r4'
        ${If} $3 <> 0
        ${AndIf} $4 = 0
          System::Call 'kernel32::WaitForSingleObject(p r2, i ${CLOSE_WAIT_MS}) i.r3'
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p r2)'
      ${Else}
        ; Its process ended in between (or cannot be opened): its window tells.
        StrCpy $3 -1
        ${For} $4 1 ${CLOSE_WAIT_STEPS}
          System::Call 'user32::IsWindow(p r0) i.r1'
          ${If} $1 = 0
            StrCpy $3 0
            ${Break}
          ${EndIf}
          Sleep 100
        ${Next}
      ${EndIf}
      ${If} $3 = 0
        StrCpy $closedRunning 1
      ${EndIf}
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
; The shell of the signed-in user starts it instead: the desktop's shell view
; hands out its automation object, whose Application is the shell's own, and
; that one's ShellExecute runs in the shell's process, un-elevated. Both are
; reached through IDispatch, which every system can marshal between
; processes. Without a desktop shell nothing is started.
!define CLSID_ShellWindows "{9BA05972-F6A8-11CF-A442-00A0C90A8F39}"
!define IID_IShellWindows "{85CB6900-4D95-11CF-960C-0080C7F4EE85}"
!define IID_IServiceProvider "{6D5140C1-7436-11CE-8034-00AA006009FA}"
!define SID_STopLevelBrowser "{4C96BE40-915C-11CF-99D3-00AA004AE837}"
!define IID_IShellBrowser "{000214E2-0000-0000-C000-000000000046}"
!define IID_IDispatch "{00020400-0000-0000-C000-000000000046}"
!define IID_NULL "{00000000-0000-0000-0000-000000000000}"
; Methods by their place in the interfaces' tables.
!define IUnknown_QueryInterface 0
!define IUnknown_Release 2
!define IDispatch_GetIDsOfNames 5
!define IDispatch_Invoke 6
!define IShellWindows_FindWindowSW 15
!define IServiceProvider_QueryService 3
!define IShellBrowser_QueryActiveShellView 15
!define IShellView_GetItemObject 15
!define CLSCTX_LOCAL_SERVER 4
!define SWC_DESKTOP 8
!define SWFO_NEEDDISPATCH 1
!define SVGIO_BACKGROUND 0
!define DISPATCH_METHOD 1
!define DISPATCH_PROPERTYGET 2
!define VT_I4 3
!define VT_BSTR 8
!define VT_DISPATCH 9
!define CSIDL_DESKTOP 0
; A VARIANT as type, nothing, value, nothing: 16 bytes, 24 in 64-bit code.
!define VARIANT_EMPTY "i 0, i 0, p 0, p 0"

!macro RELEASE_COM ptr
  ${If} ${ptr} P<> 0
    System::Call '${ptr}->${IUnknown_Release}()'
  ${EndIf}
!macroend

; IDispatch call by member name: pushes the HRESULT. DISPPARAMS* and a
; VARIANT* for the result (or 0) are given; the dispatch pointer first.
!macro DISPATCH_INVOKE object member flags params result
  Push $0
  Push $1
  Push $2
  Push $3
  System::Call 'oleaut32::SysAllocString(w "${member}") p.r1'
  System::Call '*(p r1) p.r2'
  System::Call '${object}->${IDispatch_GetIDsOfNames}(g "${IID_NULL}", p r2, i 1, i 0, *i .r3) i.r0'
  System::Free $2
  System::Call 'oleaut32::SysFreeString(p r1)'
  ${If} $0 = 0
    System::Call '${object}->${IDispatch_Invoke}(i r3, g "${IID_NULL}", i 0, i ${flags}, p ${params}, p ${result}, p 0, p 0) i.r0'
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Exch $0
!macroend

Function StartProgramAsUser
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  Push $8
  Push $9
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  ; Interfaces in $1..$7; VARIANTs in $8, $9, texts in $R0..$R2, the
  ; arguments in $R4 and the DISPPARAMS in $R3 (ShellExecute), $R5 (none).
  StrCpy $1 0
  StrCpy $2 0
  StrCpy $3 0
  StrCpy $4 0
  StrCpy $5 0
  StrCpy $6 0
  StrCpy $7 0
  System::Call '*(i ${VT_I4}, i 0, p ${CSIDL_DESKTOP}, p 0) p.r8'
  System::Call '*(${VARIANT_EMPTY}) p.r9'
  System::Call 'oleaut32::SysAllocString(w "$INSTDIR\${EXENAME}") p.R0'
  System::Call 'oleaut32::SysAllocString(w "") p.R1'
  System::Call 'oleaut32::SysAllocString(w "open") p.R2'
  ; ShellExecute(file, arguments, folder, verb, show), last argument first.
  System::Call '*(i ${VT_I4}, i 0, p ${SW_SHOWNORMAL}, p 0, i ${VT_BSTR}, i 0, p R2, p 0, \
    i ${VT_BSTR}, i 0, p R1, p 0, i ${VT_BSTR}, i 0, p R1, p 0, i ${VT_BSTR}, i 0, p R0, p 0) p.R4'
  System::Call '*(p R4, p 0, i 5, i 0) p.R3'
  System::Call '*(p 0, p 0, i 0, i 0) p.R5'
  System::Call 'ole32::CoInitialize(p 0)'
  System::Call 'ole32::CoCreateInstance(g "${CLSID_ShellWindows}", p 0, i ${CLSCTX_LOCAL_SERVER}, g "${IID_IShellWindows}", *p .r1) i.r0'
  ${If} $0 = 0
    System::Call '$1->${IShellWindows_FindWindowSW}(p r8, p r9, i ${SWC_DESKTOP}, *i .r0, i ${SWFO_NEEDDISPATCH}, *p .r2) i.r0'
  ${EndIf}
  ${If} $0 = 0
  ${AndIf} $2 P<> 0
    System::Call '$2->${IUnknown_QueryInterface}(g "${IID_IServiceProvider}", *p .r3) i.r0'
  ${EndIf}
  ${If} $0 = 0
    System::Call '$3->${IServiceProvider_QueryService}(g "${SID_STopLevelBrowser}", g "${IID_IShellBrowser}", *p .r4) i.r0'
  ${EndIf}
  ${If} $0 = 0
    System::Call '$4->${IShellBrowser_QueryActiveShellView}(*p .r5) i.r0'
  ${EndIf}
  ${If} $0 = 0
    System::Call '$5->${IShellView_GetItemObject}(i ${SVGIO_BACKGROUND}, g "${IID_IDispatch}", *p .r6) i.r0'
  ${EndIf}
  ${If} $0 = 0
    ; No arguments; the result, a VARIANT, goes to $9.
    !insertmacro DISPATCH_INVOKE $6 "Application" ${DISPATCH_PROPERTYGET} $R5 $9
    Pop $0
    System::Call '*$9(i .r0, i, p .r7)'
    ${If} $0 <> ${VT_DISPATCH}
      StrCpy $0 -1
      StrCpy $7 0
    ${Else}
      StrCpy $0 0
    ${EndIf}
  ${EndIf}
  ${If} $0 = 0
  ${AndIf} $7 P<> 0
    !insertmacro DISPATCH_INVOKE $7 "ShellExecute" ${DISPATCH_METHOD} $R3 0
    Pop $0
  ${EndIf}
  ${If} $0 <> 0
    DetailPrint "未能以当前用户启动${APPNAME}（$0），请从开始菜单启动它。"
  ${EndIf}
  !insertmacro RELEASE_COM $7
  !insertmacro RELEASE_COM $6
  !insertmacro RELEASE_COM $5
  !insertmacro RELEASE_COM $4
  !insertmacro RELEASE_COM $3
  !insertmacro RELEASE_COM $2
  !insertmacro RELEASE_COM $1
  System::Call 'oleaut32::SysFreeString(p R0)'
  System::Call 'oleaut32::SysFreeString(p R1)'
  System::Call 'oleaut32::SysFreeString(p R2)'
  System::Free $8
  System::Free $9
  System::Free $R3
  System::Free $R4
  System::Free $R5
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
  Pop $9
  Pop $8
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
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
  WriteRegStr HKLM "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\卸载.exe" /S'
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

; A new installation starts with Windows unless the administrator says no. An
; upgrade keeps what the administrator left: autostart stays on only when the
; value names the program being upgraded.
Function .onInit
  ; One registry view throughout, the one the 32-bit program's button writes.
  SetRegView 32
  ClearErrors
  ReadRegStr $0 HKLM "${UNINSTKEY}" "InstallLocation"
  ${IfNot} ${Errors}
!if ${NSIS_PTR_SIZE} > 4
    ; A build for 64-bit Windows (the tests' fast one) read InstallDirRegKey
    ; in the other view.
    ${If} $INSTDIR == "$PROGRAMFILES32\${APPNAME}"
      StrCpy $INSTDIR $0
    ${EndIf}
!endif
    ClearErrors
    ReadRegStr $1 HKLM "${RUNKEY}" "${RUNVALUE}"
    ${If} ${Errors}
    ${OrIf} $1 != "$0\${EXENAME}"  ; case-insensitive, as paths are
      !insertmacro UnselectSection ${SecAutostart}
    ${EndIf}
  ${EndIf}
FunctionEnd

; The copy a silent upgrade closed goes on making backups, as the user who is
; signed in.
Function .onInstSuccess
  ${If} ${Silent}
  ${AndIf} $closedRunning == 1
    Call StartProgramAsUser
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 32
FunctionEnd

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

; All or nothing: while the program file cannot be deleted (a copy running in
; another session, which FindWindow does not see), nothing else is removed,
; so a later uninstall finds everything it needs.
Section "Uninstall"
  Call un.CloseRunningProgram
  Delete "$INSTDIR\${EXENAME}"
  ${If} ${FileExists} "$INSTDIR\${EXENAME}"
    MessageBox MB_OK|MB_ICONSTOP \
      "无法删除$INSTDIR\${EXENAME}：它可能仍在运行（例如在另一位已登录用户的会话中）。$\r$\n$\r$\n请先关闭所有正在运行的${APPNAME}，然后再卸载。卸载已停止，未做任何更改。" \
      /SD IDOK
    DetailPrint "无法删除$INSTDIR\${EXENAME}，已停止卸载，未做任何更改。"
    Abort "无法删除$INSTDIR\${EXENAME}，已停止卸载，未做任何更改。"
  ${EndIf}
  SetShellVarContext all
  Delete "$SMPROGRAMS\${APPNAME}\${APPNAME}.lnk"
  Delete "$SMPROGRAMS\${APPNAME}\卸载 ${APPNAME}.lnk"
  RMDir "$SMPROGRAMS\${APPNAME}"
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
  ; The entry stays while the uninstaller is still there to finish later.
  ${IfNot} ${FileExists} "$INSTDIR\卸载.exe"
    DeleteRegKey HKLM "${UNINSTKEY}"
  ${EndIf}
SectionEnd
