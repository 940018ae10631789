; The loader's installer for Windows x86-64: the three programs with Qt's and MinGW's DLLs in
; Program Files\Zemtrak, a Start-menu entry with the program's icon, and an uninstaller that
; removes what was installed and leaves the user's settings and logs (%LOCALAPPDATA%\Zemtrak)
; alone. /S installs silently; the uninstaller takes /S too.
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

!define PRODUCT "Zemtrak firmware loader"
!define SHORTCUT "Обновление прошивки Zemtrak"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZemtrakLoader"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Zemtrak"
Icon "${ICON}"
UninstallIcon "${ICON}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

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
