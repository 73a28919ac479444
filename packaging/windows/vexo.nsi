; The Windows installer of Vexo, built on Linux by scripts/release.sh:
;   makensis -NOCD -DVERSION=<a.b.c.d> -DPAYLOAD=<folder> -DOUT=<setup.exe> vexo.nsi
; PAYLOAD holds brume-vexo.vst3/, brume-vexo/ (CLAP), brume-vexo.lv2/,
; presets/ (the .vstpreset files), LICENSE.txt and presets.nsh (one
; PresetFile line per preset, for the uninstaller).
;
; Components (all ticked by default): the VST3, CLAP and LV2 plug-ins into
; the shared plug-in folders of Common Files, the factory presets into the
; all-users VST3 preset folder. Silently: setup.exe /S, and
; /FORMATS=vst3,clap,lv2,presets for a choice. The uninstaller removes what
; the install put there and nothing else: the components it installed (the
; registry says which) and our preset files by name, so presets a user saved
; beside ours stay.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
; Installed files get the install time, and the installer's bytes do not
; depend on the payload's file dates.
SetDateSave off
ManifestDPIAware true

!include MUI2.nsh
!include x64.nsh
!include FileFunc.nsh
!include Sections.nsh
!include LogicLib.nsh

!define PRODUCT "Vexo"
!define VENDOR "Brumeworks"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\BrumeworksVexo"
!define VST3_DIR "$COMMONFILES64\VST3\brume-vexo.vst3"
!define CLAP_DIR "$COMMONFILES64\CLAP\brume-vexo"
!define LV2_DIR "$COMMONFILES64\LV2\brume-vexo.lv2"
!define PRESET_VENDOR_DIR "$COMMONPROGRAMDATA\VST3 Presets\Brumeworks"
!define PRESET_DIR "${PRESET_VENDOR_DIR}\Vexo"

Name "${VENDOR} ${PRODUCT} ${VERSION}"
OutFile "${OUT}"
InstallDir "$PROGRAMFILES64\${VENDOR}\${PRODUCT}"
RequestExecutionLevel admin
BrandingText "${VENDOR} ${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${VENDOR}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (c) 2026 ${VENDOR}, ISC licence"

!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_SMALLDESC
!define MUI_FINISHPAGE_TITLE "${PRODUCT} is installed"
!define MUI_FINISHPAGE_TEXT "The editor of ${PRODUCT} needs the Microsoft Edge WebView2 runtime, which Windows 10 and 11 include."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${PAYLOAD}\LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

InstType "Full"

; Always: the uninstaller and its registration (written last, below).
Section "-core"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
SectionEnd

; Each bundle is removed before it is copied, so that a file an older
; version had and this one has not does not stay behind.
Section "VST3 plug-in" SEC_VST3
  SectionInstType 0
  RMDir /r "${VST3_DIR}"
  SetOutPath "$COMMONFILES64\VST3"
  File /r "${PAYLOAD}\brume-vexo.vst3"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "InstalledVST3" 1
SectionEnd

Section "CLAP plug-in" SEC_CLAP
  SectionInstType 0
  RMDir /r "${CLAP_DIR}"
  SetOutPath "$COMMONFILES64\CLAP"
  File /r "${PAYLOAD}\brume-vexo"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "InstalledCLAP" 1
SectionEnd

Section "LV2 plug-in" SEC_LV2
  SectionInstType 0
  RMDir /r "${LV2_DIR}"
  SetOutPath "$COMMONFILES64\LV2"
  File /r "${PAYLOAD}\brume-vexo.lv2"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "InstalledLV2" 1
SectionEnd

Section "Factory presets (VST3)" SEC_PRESETS
  SectionInstType 0
  SetOutPath "${PRESET_DIR}"
  File "${PAYLOAD}\presets\*.vstpreset"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "InstalledPresets" 1
SectionEnd

!macro AddSizeIfSelected SEC
  ${If} ${SectionIsSelected} ${SEC}
    SectionGetSize ${SEC} $1
    IntOp $0 $0 + $1
  ${EndIf}
!macroend

Section "-register"
  StrCpy $0 0
  !insertmacro AddSizeIfSelected ${SEC_VST3}
  !insertmacro AddSizeIfSelected ${SEC_CLAP}
  !insertmacro AddSizeIfSelected ${SEC_LV2}
  !insertmacro AddSizeIfSelected ${SEC_PRESETS}
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${VENDOR} ${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${VENDOR}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "https://brume-audio.org/plugins/vexo"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

LangString DESC_VST3 ${LANG_ENGLISH} "The VST3 plug-in, for Cubase, Studio One, Bitwig Studio, REAPER and most hosts."
LangString DESC_CLAP ${LANG_ENGLISH} "The CLAP plug-in, for Bitwig Studio, REAPER, FL Studio and other CLAP hosts."
LangString DESC_LV2 ${LANG_ENGLISH} "The LV2 plug-in, for Ardour, Mixbus and other LV2 hosts."
LangString DESC_PRESETS ${LANG_ENGLISH} "Ten factory presets, in the VST3 preset folder for all users."
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SEC_VST3} $(DESC_VST3)
  !insertmacro MUI_DESCRIPTION_TEXT ${SEC_CLAP} $(DESC_CLAP)
  !insertmacro MUI_DESCRIPTION_TEXT ${SEC_LV2} $(DESC_LV2)
  !insertmacro MUI_DESCRIPTION_TEXT ${SEC_PRESETS} $(DESC_PRESETS)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; /FORMATS=a,b selects exactly the named components (vst3, clap, lv2,
; presets); without it every component is selected.
!macro SelectFromOption SEC NAME
  ${If} $R1 != ""
    Push $R1
    Push ",${NAME},"
    Call HasWord
    Pop $R2
    ${If} $R2 == 1
      !insertmacro SelectSection ${SEC}
    ${Else}
      !insertmacro UnselectSection ${SEC}
    ${EndIf}
  ${EndIf}
!macroend

; Pushes 1 when the list (",a,b,") holds the word (",a,"), else 0.
Function HasWord
  Exch $0 ; word
  Exch
  Exch $1 ; list
  Push $2
  Push $3
  StrLen $2 $0
  StrCpy $3 0
  loop:
    StrCpy $R3 $1 $2 $3
    ${If} $R3 == ""
      StrCpy $0 0
      Goto done
    ${EndIf}
    ${If} $R3 == $0
      StrCpy $0 1
      Goto done
    ${EndIf}
    IntOp $3 $3 + 1
    Goto loop
  done:
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} needs 64-bit Windows; this Windows is 32-bit." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  SetShellVarContext all
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/FORMATS=" $R1
  ${If} ${Errors}
    StrCpy $R1 ""
  ${Else}
    StrCpy $R1 ",$R1,"
  ${EndIf}
  !insertmacro SelectFromOption ${SEC_VST3} vst3
  !insertmacro SelectFromOption ${SEC_CLAP} clap
  !insertmacro SelectFromOption ${SEC_LV2} lv2
  !insertmacro SelectFromOption ${SEC_PRESETS} presets
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

!macro PresetFile NAME
  Delete "${PRESET_DIR}\${NAME}"
!macroend

Section "Uninstall"
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "InstalledVST3"
  ${If} $0 = 1
    RMDir /r "${VST3_DIR}"
  ${EndIf}
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "InstalledCLAP"
  ${If} $0 = 1
    RMDir /r "${CLAP_DIR}"
  ${EndIf}
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "InstalledLV2"
  ${If} $0 = 1
    RMDir /r "${LV2_DIR}"
  ${EndIf}
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "InstalledPresets"
  ${If} $0 = 1
    ; Ours by name; the folders only when nothing else is left in them.
    !include "${PAYLOAD}\presets.nsh"
    RMDir "${PRESET_DIR}"
    RMDir "${PRESET_VENDOR_DIR}"
  ${EndIf}
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  RMDir "$PROGRAMFILES64\${VENDOR}"
SectionEnd
