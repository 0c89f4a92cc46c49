; The installer of FirmwareLoader: the program, the STDFU.dll that reaches the instrument's
; DFU boot loader through WinUSB, and the driver package that binds the boot loader to
; WinUSB; a Start-menu shortcut and an uninstaller. Built by the CMake target "installer"
; (packaging/installer.cmake), which defines:
;   TARGET   x86-unicode for the release (win32), amd64-unicode for the win64 build
;   PROGRAM  FirmwareLoader.exe           STDFU    the WinUSB STDFU.dll
;   INF      the configured driver INF    OUTPUT   the installer to write
;   GUIDE    the folder of the technician's guide (index.html and its pictures)
;   CATALOG  (optional) the signed catalog orsel_dfu.cat of the driver package
;   BUILD_MARK  (any build but a release) "TEST": in the window title and the installed name
;   SIGNER   (optional) a script that signs the file it is given in place (Authenticode):
;            the uninstaller and the installer are signed with it as they are written
; The version shown and recorded is the program's own version resource.

Unicode true
Target ${TARGET}
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include MUI2.nsh
!include LogicLib.nsh
!include WinVer.nsh

!ifdef SIGNER
  !uninstfinalize 'sh "${SIGNER}" "%1"' = 0
  !finalize 'sh "${SIGNER}" "%1"' = 0
!endif

!getdllversion "${PROGRAM}" FILE_VERSION_
!define /intfmt MINOR_VERSION "%02u" ${FILE_VERSION_2}
!define VERSION "${FILE_VERSION_1}.${FILE_VERSION_2}.${FILE_VERSION_3}.${FILE_VERSION_4}"
!ifdef BUILD_MARK
  !define TITLE "FirmwareLoader ${FILE_VERSION_1}.${MINOR_VERSION} (${BUILD_MARK})"
!else
  !define TITLE "FirmwareLoader ${FILE_VERSION_1}.${MINOR_VERSION}"
!endif
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\FirmwareLoader"
!define SHORTCUT "$SMPROGRAMS\FirmwareLoader.lnk"
!define GUIDE_SHORTCUT "$SMPROGRAMS\Как обновить прошивку прибора.lnk"

Name "${TITLE}"
Caption "Установка ${TITLE}"
UninstallCaption "Удаление ${TITLE}"
BrandingText "${TITLE}"
OutFile "${OUTPUT}"
!if "${TARGET}" == "amd64-unicode"
  InstallDir "$PROGRAMFILES64\FirmwareLoader"
!else
  InstallDir "$PROGRAMFILES\FirmwareLoader"
!endif
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductName" "FirmwareLoader"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка ${TITLE}"
VIAddVersionKey /LANG=1049 "CompanyName" "ORSEL"
VIAddVersionKey /LANG=1049 "LegalCopyright" "ORSEL"

; What the driver step adds to the finish page: empty, or how to switch a boot loader that
; keeps another driver to this one.
Var DriverNote

!define MUI_ABORTWARNING
; The finish page starts nothing: a program started from here would run with the
; installer's administrator rights. The technician starts it from the Start menu.
!define MUI_FINISHPAGE_TEXT "Программа ${TITLE} установлена.$\r$\n$\r$\nЗапустите её из меню $\"Пуск$\": $\"FirmwareLoader$\". Там же руководство $\"Как обновить прошивку прибора$\".$\r$\n$\r$\n$DriverNoteНажмите кнопку $\"Готово$\" для выхода из программы установки."
!define MUI_WELCOMEPAGE_TEXT "Программа установит ${TITLE} для обновления прошивок приборов ORSEL и драйвер, через который программа обновляет прошивку прибора в режиме DFU.$\r$\n$\r$\nНажмите кнопку $\"Далее$\" для продолжения."
; No folder page: the program goes into Program Files, where only administrators can change
; what an administrator will later run (the uninstaller, the driver package, the DLLs
; beside the program).
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

; True (1 on the stack) when $INSTDIR is a folder inside one of the Program Files folders.
; A folder given with /D= that climbs out again with ".." is no such folder.
!macro _FolderInside root  ; $0 becomes 1 when $INSTDIR lies inside root
  StrCpy $1 "${root}\"
  StrLen $2 $1
  StrCpy $2 $INSTDIR $2
  ; StrCmp compares without regard to letter case, as Windows compares paths.
  ${If} $2 == $1
  ${AndIf} $INSTDIR != $1
    StrCpy $0 1
  ${EndIf}
!macroend
Function InstallFolderIsInProgramFiles
  Push $0
  Push $1
  Push $2
  StrCpy $0 0
  StrCpy $1 0
  ${Do}
    StrCpy $2 $INSTDIR 2 $1
    ${If} $2 == ".."
      Goto answer
    ${EndIf}
    IntOp $1 $1 + 1
  ${LoopUntil} $2 == ""
  !insertmacro _FolderInside $PROGRAMFILES32
  !insertmacro _FolderInside $PROGRAMFILES64
answer:
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Both refusals come before anything is written; a silent installation ends with the exit
; code of the refusal (3: Windows too old, 4: a folder outside Program Files).
Function .onInit
!if "${TARGET}" == "amd64-unicode"
  SetRegView 64
!endif
  ${IfNot} ${AtLeastWin8}
    MessageBox MB_ICONSTOP|MB_OK "${TITLE} работает в Windows 8 и новее.$\r$\n$\r$\nДрайвер, через который программа обновляет прошивку прибора в режиме DFU, использует WinUSB в том виде, который появился в Windows 8. Установка отменена." /SD IDOK
    SetErrorLevel 3
    Quit
  ${EndIf}
  Call InstallFolderIsInProgramFiles
  Pop $0
  ${If} $0 != 1
    MessageBox MB_ICONSTOP|MB_OK "Программу можно установить только в папку Program Files: изменять файлы в ней могут только администраторы.$\r$\n$\r$\nПапка $\"$INSTDIR$\" не подходит. Установка отменена." /SD IDOK
    SetErrorLevel 4
    Quit
  ${EndIf}
FunctionEnd

Function un.onInit
!if "${TARGET}" == "amd64-unicode"
  SetRegView 64
!endif
FunctionEnd

; Adds the driver package to the driver store and installs it on a boot loader that is
; plugged in. pnputil succeeds with 0 and with 3010 when Windows must restart. 259 says that
; the package is in the store but no device took it: none is plugged in (the package waits
; for the instrument's first start in DFU mode), or one keeps a driver that Windows ranks
; higher, such as an earlier loader's driver for the same boot loader, which the program
; cannot reach: the technician is told how to switch it. The 32-bit installer must reach the native pnputil of a
; 64-bit Windows (x64 or ARM64): it names it through Sysnative, which only a 32-bit process on a 64-bit Windows
; sees, whatever makensis knows of the machine's processor; elsewhere $SYSDIR is the native folder. What pnputil said and how the step ended go to
; driver\install.log as well: a silent installation shows no details, and the log is what
; a technician or the support can read afterwards.
!define DRIVER_LOG "$INSTDIR\driver\install.log"

Function WriteDriverLog  ; line to log: pushed before the call
  Exch $R0
  Push $R1
  FileOpen $R1 "${DRIVER_LOG}" a
  FileSeek $R1 0 END
  FileWriteUTF16LE $R1 "$R0$\r$\n"
  FileClose $R1
  Pop $R1
  Pop $R0
FunctionEnd

Function InstallDriver
  ; A new log in UTF-16 with its byte-order mark, so that Notepad shows the Russian lines.
  FileOpen $R1 "${DRIVER_LOG}" w
  FileWriteWord $R1 0xFEFF
  FileClose $R1
  Push 'pnputil -i -a "$INSTDIR\driver\orsel_dfu.inf"'
  Call WriteDriverLog
  StrCpy $R2 "$SYSDIR\pnputil.exe"
  ${If} ${FileExists} "$WINDIR\Sysnative\pnputil.exe"
    StrCpy $R2 "$WINDIR\Sysnative\pnputil.exe"
  ${EndIf}
  ; pnputil writes into a pipe in the OEM code page (866 on a Russian Windows), not in the ANSI one.
  nsExec::ExecToStack /OEM '"$R2" -i -a "$INSTDIR\driver\orsel_dfu.inf"'
  Pop $0
  Pop $1
  DetailPrint "$1"
  Push "$1"
  Call WriteDriverLog
  Push "pnputil: $0"
  Call WriteDriverLog
  ${If} $0 == 0
  ${OrIf} $0 == 3010
    DetailPrint "Драйвер загрузчика DFU установлен."
    Push "Драйвер загрузчика DFU установлен."
    Call WriteDriverLog
  ${ElseIf} $0 == 259
    DetailPrint "Драйвер загрузчика DFU добавлен в хранилище драйверов Windows; подключённый загрузчик может остаться на другом драйвере."
    Push "Драйвер загрузчика DFU добавлен в хранилище драйверов Windows; подключённый загрузчик может остаться на другом драйвере."
    Call WriteDriverLog
    StrCpy $DriverNote "Если прибор в режиме DFU уже подключали к этому компьютеру с другой программой, его загрузчик может остаться на прежнем драйвере. Переключите его на драйвер FirmwareLoader: включите прибор с нажатой кнопкой $\"S$\", откройте Диспетчер устройств, щёлкните устройство загрузчика правой кнопкой мыши, выберите $\"Обновить драйвер$\", $\"Найти драйверы на этом компьютере$\", $\"Выбрать драйвер из списка доступных драйверов на компьютере$\" и $\"ORSEL DFU boot loader$\".$\r$\n$\r$\n"
    Push $DriverNote
    Call WriteDriverLog
  ${Else}
    DetailPrint "Драйвер загрузчика DFU не установлен (pnputil: $0)."
    Push "Драйвер загрузчика DFU не установлен (pnputil: $0)."
    Call WriteDriverLog
    MessageBox MB_ICONEXCLAMATION|MB_OK "Драйвер загрузчика DFU не установлен.$\r$\n$\r$\nБез него программа не найдёт прибор в режиме DFU и не сможет обновить прошивку прибора. Установите драйвер вручную: щёлкните правой кнопкой мыши файл$\r$\n$INSTDIR\driver\orsel_dfu.inf$\r$\nи выберите $\"Установить$\"." /SD IDOK
  ${EndIf}
FunctionEnd

Section "FirmwareLoader" SectionProgram
  SectionIn RO
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "/oname=FirmwareLoader.exe" "${PROGRAM}"
  File "/oname=STDFU.dll" "${STDFU}"
  SetOutPath "$INSTDIR\driver"
  File "/oname=orsel_dfu.inf" "${INF}"
!ifdef CATALOG
  File "/oname=orsel_dfu.cat" "${CATALOG}"
!endif
  SetOutPath "$INSTDIR\guide"
  File "${GUIDE}\*.html"
  File "${GUIDE}\*.png"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\FirmwareLoader.exe" "" "$INSTDIR\FirmwareLoader.exe" 0
  CreateShortcut "${GUIDE_SHORTCUT}" "$INSTDIR\guide\index.html"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${TITLE}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "ORSEL"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\FirmwareLoader.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  Call InstallDriver
SectionEnd

; The driver package stays in the driver store: Windows keeps it for the device it was
; installed on, and removing it belongs to the device manager.
Section "Uninstall"
  SetShellVarContext all
  Delete "${SHORTCUT}"
  Delete "${GUIDE_SHORTCUT}"
  Delete "$INSTDIR\FirmwareLoader.exe"
  Delete "$INSTDIR\STDFU.dll"
  Delete "$INSTDIR\driver\orsel_dfu.inf"
  Delete "$INSTDIR\driver\orsel_dfu.cat"
  Delete "${DRIVER_LOG}"
  RMDir "$INSTDIR\driver"
  Delete "$INSTDIR\guide\*.html"
  Delete "$INSTDIR\guide\*.png"
  RMDir "$INSTDIR\guide"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
