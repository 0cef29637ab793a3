; Vistrel's per-user Windows installer: no administrator rights, installs
; into the user's own programs folder and registers its uninstaller in the
; user's list of programs. Built by scripts/build-installer.sh, which passes:
;   -DVERSION=X.Y.Z  -DVISTREL_EXE=...  -DWEBVIEW2_LOADER=...  -DICON=...
;   -DUXPLAY_FILES=... (the macros that install and remove UxPlay's bundle)
;   -DOUTFILE=...

!macro REQUIRE NAME
  !ifndef ${NAME}
    !error "${NAME} must be given with -D${NAME}=..."
  !endif
!macroend
!insertmacro REQUIRE VERSION
!insertmacro REQUIRE VISTREL_EXE
!insertmacro REQUIRE WEBVIEW2_LOADER
!insertmacro REQUIRE ICON
!insertmacro REQUIRE UXPLAY_FILES
!insertmacro REQUIRE OUTFILE

!define PRODUCT "Vistrel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\com.vistrel.app"
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"

; vistrel.exe is 64-bit only, and a 64-bit installer reads the registry
; without WOW64 redirection.
Target amd64-unicode
Unicode true
ManifestDPIAware true
SetCompressor /SOLID lzma

Name "${PRODUCT}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; A reinstall goes where the previous one went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "2026 Vistrel Developers"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "${UXPLAY_FILES}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

; The stock text speaks of system files and reboots, which a per-user
; install never touches.
!define MUI_WELCOMEPAGE_TEXT "Setup will install ${PRODUCT} ${VERSION} for you alone, in your own programs folder: no administrator rights are needed.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; iPhones find the receiver through Apple's Bonjour service, which Windows
; lacks; the application offers to install it when it is missing.
!define MUI_FINISHPAGE_TITLE "${PRODUCT} is installed"
!define MUI_FINISHPAGE_TEXT "${PRODUCT} comes with UxPlay, the AirPlay server, and the GStreamer libraries it uses; their licences and sources are in $INSTDIR\uxplay\licenses.$\r$\n$\r$\nYour iPhone finds this computer through Apple's Bonjour service: if it is missing, ${PRODUCT} offers to install it."
!define MUI_FINISHPAGE_RUN "$INSTDIR\vistrel.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Run ${PRODUCT}"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Sets $0 to 1 when an Evergreen WebView2 runtime is registered, machine-wide
; (either registry view) or for this user; "0.0.0.0" is left by a removed one.
Function HasWebView2
  StrCpy $0 0
  ReadRegStr $1 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  Call IsRuntimeVersion
  ReadRegStr $1 HKLM "SOFTWARE\${WEBVIEW2_CLIENT}" "pv"
  Call IsRuntimeVersion
  ReadRegStr $1 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  Call IsRuntimeVersion
FunctionEnd

Function IsRuntimeVersion
  StrCmp $1 "" done
  StrCmp $1 "0.0.0.0" done
  StrCpy $0 1
done:
FunctionEnd

Function .onInit
  SetShellVarContext current
  Call HasWebView2
  StrCmp $0 1 done
  ; A silent install must never wait on a question: it installs anyway.
  IfSilent done
  MessageBox MB_YESNO|MB_ICONINFORMATION "${PRODUCT} shows its window with Microsoft Edge WebView2, which is not installed on this computer.$\r$\n$\r$\nSetup will install ${PRODUCT} anyway; it needs the WebView2 Runtime to start.$\r$\n$\r$\nOpen Microsoft's WebView2 page to download it?" IDNO done
  ExecShell "open" "${WEBVIEW2_PAGE}"
done:
FunctionEnd

Section "Vistrel"
  SetOutPath "$INSTDIR"
  File "/oname=vistrel.exe" "${VISTREL_EXE}"
  File "/oname=WebView2Loader.dll" "${WEBVIEW2_LOADER}"
  File "/oname=vistrel.ico" "${ICON}"
  ; UxPlay with its GStreamer runtime, where the application looks first.
  !insertmacro INSTALL_UXPLAY
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\vistrel.exe" "" "$INSTDIR\vistrel.ico" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vistrel.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

; Only what the installer put there: anything else the user keeps in the
; folder, and the settings Vistrel keeps elsewhere, stay.
Section "Uninstall"
  Delete "$INSTDIR\vistrel.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\vistrel.ico"
  Delete "$INSTDIR\uninstall.exe"
  !insertmacro UNINSTALL_UXPLAY
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
