; Pelarong's installer for Windows (NSIS, Unicode, 64-bit): a per-user install
; into %LOCALAPPDATA%\Programs\Pelarong that needs no elevation. It registers
; the orrimba: URL scheme for this user, adds a Start-menu shortcut and an
; entry to the user's list of installed programs, and writes an uninstaller
; that removes all of that again but keeps the user's data (the library in
; %APPDATA%\com.orrimba.launcher, the web data in %LOCALAPPDATA%\com.orrimba.launcher).
;
; Built by the Windows build (cmake/windows_installers.cmake):
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.0.0 -DVERSION_NUMERIC=1.0.0
;            -DMSI_UPGRADE_CODE={...} -DPAYLOAD=payload.nsh -DICON=icon.ico
;            -DOUTFILE=setup.exe orrimba.nsi
; PAYLOAD defines the macros orrimba_install_payload, orrimba_remove_payload,
; orrimba_write_payload_names and orrimba_is_payload (the files installed
; beside orrimba.exe). Their names are kept in installed-files.txt there, so
; that a later version removes what it no longer ships.
;
; The MSI package installs the same program into the same folder: each
; refuses to install over a copy the other installed (MSI_UPGRADE_CODE is
; the package's upgrade code).
;
; Command line, besides NSIS's own /S (silent) and /D=folder:
;   /P        passive: progress only, no page waits for the user
;   /UPDATE   an update of the installed copy: keeps the user's choices (a
;             Start-menu shortcut the user removed stays removed)
;   /R        start the launcher when done, with what follows /ARGS
; The launcher's self-update runs "setup.exe /P /UPDATE" and ends at once;
; every install first waits a moment for a running launcher to end.

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define PRODUCT "Pelarong"
!define PUBLISHER "Orrimba"
!define APP_ID "com.orrimba.launcher"
!define EXE "orrimba.exe"
!define UNINSTALLER "uninstall.exe"
!define FILE_LIST "installed-files.txt"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
!define SCHEME_KEY "Software\Classes\orrimba"
; The launcher holds this mutex for as long as it runs (its single-instance guard).
!define RUNNING_MUTEX "${APP_ID}-sim"
; The WebView2 runtime's client in EdgeUpdate, per machine and per user.
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_MACHINE_KEY "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}"
!define WEBVIEW2_USER_KEY "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}"
!define WEBVIEW2_DOWNLOAD "https://developer.microsoft.com/microsoft-edge/webview2/"

!include "${PAYLOAD}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
; Authenticode (SIGN: the signing command, when the build signs): the uninstaller before it is
; packed into the setup program, then the setup program itself.
!ifdef SIGN
!uninstfinalize '${SIGN} "%1" "Pelarong Uninstall"' = 0
!finalize '${SIGN} "%1" "Pelarong Setup"' = 0
!endif
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An update or a second install goes where the first one went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION_NUMERIC}.0"
VIFileVersion "${VERSION_NUMERIC}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

Var passive
Var update
Var relaunch
Var installed_before
Var remove_user_data

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_PAGE_CUSTOMFUNCTION_PRE skip_page_when_passive
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE skip_page_when_passive
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION start_launcher
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; Thai first: it is also what a system in another language falls back to.
!insertmacro MUI_LANGUAGE "Thai"
!insertmacro MUI_LANGUAGE "English"

LangString webview2_missing ${LANG_THAI} "${PRODUCT} ต้องใช้ Microsoft Edge WebView2 Runtime ซึ่งยังไม่มีในเครื่องนี้$\r$\n$\r$\nติดตั้งต่อได้ แล้วดาวน์โหลด WebView2 Runtime จาก$\r$\n${WEBVIEW2_DOWNLOAD}"
LangString webview2_missing ${LANG_ENGLISH} "${PRODUCT} needs the Microsoft Edge WebView2 Runtime, which this computer does not have yet.$\r$\n$\r$\nSetup can go on; then download the WebView2 Runtime from$\r$\n${WEBVIEW2_DOWNLOAD}"
LangString launcher_running ${LANG_THAI} "${PRODUCT} ยังเปิดอยู่ ปิด ${PRODUCT} ก่อน แล้วลองอีกครั้ง"
LangString launcher_running ${LANG_ENGLISH} "${PRODUCT} is still running. Close ${PRODUCT}, then try again."
LangString msi_installed ${LANG_THAI} "${PRODUCT} ติดตั้งไว้แล้วด้วยแพ็กเกจ Windows Installer (.msi)$\r$\n$\r$\nถอนการติดตั้งนั้นจากการตั้งค่าของ Windows ก่อน หรืออัปเดตด้วยไฟล์ .msi"
LangString msi_installed ${LANG_ENGLISH} "${PRODUCT} is already installed from a Windows Installer package (.msi).$\r$\n$\r$\nUninstall that copy in Windows Settings first, or update it with the .msi file."
LangString remove_user_data ${LANG_THAI} "ลบข้อมูลของคุณใน ${PRODUCT} ด้วยหรือไม่ (คลังเกม การเข้าสู่ระบบ และข้อมูลเว็บ)$\r$\n$\r$\nเลือก $\"ไม่$\" เพื่อเก็บไว้ใช้เมื่อติดตั้งอีกครั้ง"
LangString remove_user_data ${LANG_ENGLISH} "Also remove your ${PRODUCT} data (game library, sign-in and web data)?$\r$\n$\r$\nChoose No to keep it for a later install."

; Waits up to 10 s for a running launcher to end (the self-update starts this
; installer as its last act), then asks the user to close it; a silent run
; gives up with exit status 2, leaving the installed copy as it was.
!macro define_wait_for_launcher prefix
Function ${prefix}wait_for_launcher
    Push $0
    Push $1
    Push $2
    StrCpy $1 0
    ${Do}
        ; ?e: the last error, on the stack. An elevated launcher's mutex may not be opened
        ; from here (access denied), yet it runs.
        System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MUTEX}") p.r0 ?e'
        Pop $2
        ${If} $0 P= 0
        ${AndIf} $2 <> 5
            ${Break}
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p r0)'
        ${If} $1 < 100
            IntOp $1 $1 + 1
            Sleep 100
            ${Continue}
        ${EndIf}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(launcher_running)" /SD IDCANCEL IDRETRY +3
        SetErrorLevel 2
        Quit
        StrCpy $1 0
    ${Loop}
    Pop $2
    Pop $1
    Pop $0
FunctionEnd
!macroend
!insertmacro define_wait_for_launcher ""
!insertmacro define_wait_for_launcher "un."

Function skip_page_when_passive
    ${If} $passive == 1
        Abort
    ${EndIf}
FunctionEnd

; $0: 1 when a WebView2 runtime is registered (a version other than 0.0.0.0).
Function webview2_present
    StrCpy $0 0
    ReadRegStr $1 HKLM "${WEBVIEW2_MACHINE_KEY}" "pv"
    ${If} $1 == ""
    ${OrIf} $1 == "0.0.0.0"
        ReadRegStr $1 HKCU "${WEBVIEW2_USER_KEY}" "pv"
    ${EndIf}
    ${If} $1 != ""
    ${AndIf} $1 != "0.0.0.0"
        StrCpy $0 1
    ${EndIf}
FunctionEnd

; $0: what follows " /ARGS " on the command line, or nothing.
Function relaunch_arguments
    StrLen $2 $CMDLINE
    StrCpy $0 ""
    StrCpy $1 0
    ${DoWhile} $1 < $2
        StrCpy $3 $CMDLINE 7 $1
        ${If} $3 == " /ARGS "
            IntOp $1 $1 + 7
            StrCpy $0 $CMDLINE "" $1
            ${Break}
        ${EndIf}
        IntOp $1 $1 + 1
    ${Loop}
FunctionEnd

; Deletes the files an earlier version installed (its installed-files.txt) that this version
; does not install again. Only plain names in the install folder: a list that names anything
; else is not followed.
Function remove_files_no_longer_shipped
    ClearErrors
    FileOpen $9 "$INSTDIR\${FILE_LIST}" r
    IfErrors done
    ${Do}
        ClearErrors
        FileRead $9 $R0
        ${If} ${Errors}
            ${Break}
        ${EndIf}
        ${Do}
            StrCpy $R2 $R0 1 -1
            ${If} $R2 == "$\r"
            ${OrIf} $R2 == "$\n"
                StrCpy $R0 $R0 -1
            ${Else}
                ${Break}
            ${EndIf}
        ${Loop}
        ${If} $R0 == ""
        ${OrIf} $R0 == "."
        ${OrIf} $R0 == ".."
        ${OrIf} $R0 == "${UNINSTALLER}"
        ${OrIf} $R0 == "${FILE_LIST}"
            ${Continue}
        ${EndIf}
        ; Plain names only: no folder separator, no drive.
        StrCpy $R3 0
        StrLen $R4 $R0
        StrCpy $R5 1
        ${DoWhile} $R3 < $R4
            StrCpy $R2 $R0 1 $R3
            ${If} $R2 == "\"
            ${OrIf} $R2 == "/"
            ${OrIf} $R2 == ":"
                StrCpy $R5 0
                ${Break}
            ${EndIf}
            IntOp $R3 $R3 + 1
        ${Loop}
        ${If} $R5 == 1
            !insertmacro orrimba_is_payload
            ${If} $R1 == 0
                Delete "$INSTDIR\$R0"
            ${EndIf}
        ${EndIf}
    ${Loop}
    FileClose $9
done:
FunctionEnd

Function .onInit
    SetShellVarContext current
    ; A copy installed from the MSI package: removing one would break the other.
    System::Call 'msi::MsiEnumRelatedProductsW(w "${MSI_UPGRADE_CODE}", i 0, i 0, w .r1) i.r0'
    ${If} $0 == 0
        MessageBox MB_OK|MB_ICONSTOP "$(msi_installed)" /SD IDOK
        SetErrorLevel 3
        Quit
    ${EndIf}
    ${GetParameters} $R0
    ${GetOptions} $R0 "/P" $R1
    ${IfNot} ${Errors}
        StrCpy $passive 1
        SetAutoClose true
    ${EndIf}
    ${GetOptions} $R0 "/UPDATE" $R1
    ${IfNot} ${Errors}
        StrCpy $update 1
    ${EndIf}
    ${GetOptions} $R0 "/R" $R1
    ${IfNot} ${Errors}
        StrCpy $relaunch 1
    ${EndIf}
    ReadRegStr $installed_before HKCU "${UNINSTALL_KEY}" "InstallLocation"
    Call webview2_present
    ${If} $0 == 0
        MessageBox MB_OK|MB_ICONEXCLAMATION "$(webview2_missing)" /SD IDOK
    ${EndIf}
FunctionEnd

Section "${PRODUCT}"
    Call wait_for_launcher
    SetOutPath "$INSTDIR"
    Call remove_files_no_longer_shipped
    !insertmacro orrimba_install_payload
    FileOpen $9 "$INSTDIR\${FILE_LIST}" w
    !insertmacro orrimba_write_payload_names
    FileClose $9
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"

    ; orrimba: links (the shop's sign-in callback) start the launcher with the link.
    WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:${PRODUCT}"
    WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
    WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" '"$INSTDIR\${EXE}",0'
    WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${EXE}" "%1"'

    ${If} $update != 1
    ${OrIf} $installed_before == ""
    ${OrIf} ${FileExists} "$SMPROGRAMS\${PRODUCT}.lnk"
        CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
    ${EndIf}

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${EXE}",0'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Starts the installed launcher, with the arguments in $0, at the user's normal level. Run "as
; administrator", this installer is elevated, and so would be a program it starts; such a
; launcher holds the single-instance lock where the user's own launches cannot open it. Then
; Explorer, the user's shell, which runs at the normal level, starts it (without arguments,
; which Explorer cannot pass on).
Function start_launcher_with
    System::Call 'shell32::IsUserAnAdmin() i.r1'
    ${If} $1 <> 0
        Exec '"$WINDIR\explorer.exe" "$INSTDIR\${EXE}"'
    ${Else}
        Exec '"$INSTDIR\${EXE}" $0'
    ${EndIf}
FunctionEnd

Function start_launcher
    StrCpy $0 ""
    Call start_launcher_with
FunctionEnd

Function .onInstSuccess
    ${If} $relaunch == 1
        Call relaunch_arguments
        Call start_launcher_with
    ${EndIf}
FunctionEnd

Function un.onInit
    SetShellVarContext current
    ; The user's data stays unless the user asks otherwise; a silent uninstall keeps it.
    StrCpy $remove_user_data 0
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "$(remove_user_data)" /SD IDNO IDNO +2
    StrCpy $remove_user_data 1
FunctionEnd

Section "Uninstall"
    Call un.wait_for_launcher
    ; The list equals this version's files: each install removed what it no longer ships.
    !insertmacro orrimba_remove_payload
    Delete "$INSTDIR\${FILE_LIST}"
    Delete "$INSTDIR\${UNINSTALLER}"
    ; Only if empty: never a folder's contents that are not ours.
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    ; The scheme only while it still names this copy.
    ReadRegStr $0 HKCU "${SCHEME_KEY}\shell\open\command" ""
    ${If} $0 == '"$INSTDIR\${EXE}" "%1"'
        DeleteRegKey HKCU "${SCHEME_KEY}"
    ${EndIf}
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ${If} $remove_user_data == 1
        RMDir /r "$APPDATA\${APP_ID}"
        RMDir /r "$LOCALAPPDATA\${APP_ID}"
    ${EndIf}
SectionEnd
