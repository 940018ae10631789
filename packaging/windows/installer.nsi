; The loader's installer for Windows x86-64: the three programs with Qt's and MinGW's DLLs in
; Program Files\Zemtrak, a Start-menu entry with the program's icon, and an uninstaller that
; removes what was installed and leaves the user's settings and logs (%LOCALAPPDATA%\Zemtrak)
; alone. /S installs silently; the uninstaller takes /S too. It speaks Russian, the program's
; language, and offers English at its start; the uninstaller speaks the language chosen.
;
; scripts/lib/windows-package runs it with makensis -INPUTCHARSET UTF8 and defines:
;   VERSION   the program's version
;   STAGE     the folder of the files to install (the portable folder)
;   FILES     an include file with the File lines of that folder
;   REMOVALS  an include file with the Delete and RMDir lines that take them away again
;   ICON      the programs' icon
;   OUTFILE   the installer to write
Unicode true
; A 64-bit installer: the programs are 64-bit, and it installs them under the 64-bit Program Files.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"

!define SHORTCUT "Обновление прошивки Zemtrak"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZemtrakLoader"

OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Zemtrak"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
; The language chosen at install time is the uninstaller's too.
!define MUI_LANGDLL_REGISTRY_ROOT HKLM
!define MUI_LANGDLL_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MUI_LANGDLL_REGISTRY_VALUENAME "Installer Language"
!define MUI_LANGDLL_ALLLANGUAGES

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; Russian first: the language of the program and of those who use it.
!insertmacro MUI_LANGUAGE "Russian"
!insertmacro MUI_LANGUAGE "English"

LangString ProductName ${LANG_RUSSIAN} "Обновление прошивки Zemtrak"
LangString ProductName ${LANG_ENGLISH} "Zemtrak firmware loader"
Name "$(ProductName) ${VERSION}"

Function .onInit
  SetRegView 64
  ; Russian unless the user chooses English (a silent install stays Russian).
  StrCpy $LANGUAGE ${LANG_RUSSIAN}
  !insertmacro MUI_LANGDLL_DISPLAY
FunctionEnd

Function un.onInit
  SetRegView 64
  !insertmacro MUI_UNGETLANGUAGE
FunctionEnd

Section "Install"
  SetRegView 64
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  !include "${FILES}"
  ; Its presence tells the programs that they run installed: settings and logs then go to the
  ; user's %LOCALAPPDATA%\Zemtrak, never under Program Files.
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${SHORTCUT}.lnk" "$INSTDIR\ztloader.exe" "" "$INSTDIR\ztloader.exe" 0
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${SHORTCUT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Installer Language" "$LANGUAGE"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Zemtrak"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ztloader.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetRegView 64
  SetShellVarContext all
  Delete "$SMPROGRAMS\${SHORTCUT}.lnk"
  ; File by file: what the user put there (a driver library beside the programs) stays, and
  ; with it the folder.
  !include "${REMOVALS}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
