; Installer of the release program: its own folder under Program Files, a
; Start-menu shortcut and an uninstaller that removes only what was installed
; (the settings file in the Windows folder and the backups stay).
; makensis -DPROGRAM=<path of the program> -DOUTFILE=<installer> installer.nsi
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define APPNAME "Zelvar数据库备份"
!define EXENAME "Zelvar数据库备份.exe"
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZelvarBackup"

Name "${APPNAME}"
Caption "${APPNAME} 安装程序"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\${APPNAME}"
ShowInstDetails show
ShowUninstDetails show

!include "MUI2.nsh"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

VIProductVersion "1.0.0.0"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "${APPNAME}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "${APPNAME} 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "1.0.0.0"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "CompanyName" "Zelvar"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "Zelvar"

Section "程序文件" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "/oname=${EXENAME}" "${PROGRAM}"
  WriteUninstaller "$INSTDIR\卸载.exe"
  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\${APPNAME}"
  CreateShortcut "$SMPROGRAMS\${APPNAME}\${APPNAME}.lnk" "$INSTDIR\${EXENAME}"
  CreateShortcut "$SMPROGRAMS\${APPNAME}\卸载 ${APPNAME}.lnk" "$INSTDIR\卸载.exe"
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayName" "${APPNAME}"
  WriteRegStr HKLM "${UNINSTKEY}" "UninstallString" '"$INSTDIR\卸载.exe"'
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\${EXENAME}"
  WriteRegStr HKLM "${UNINSTKEY}" "Publisher" "Zelvar"
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayVersion" "1.0.0.0"
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\${APPNAME}\${APPNAME}.lnk"
  Delete "$SMPROGRAMS\${APPNAME}\卸载 ${APPNAME}.lnk"
  RMDir "$SMPROGRAMS\${APPNAME}"
  Delete "$INSTDIR\${EXENAME}"
  Delete "$INSTDIR\卸载.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTKEY}"
SectionEnd
