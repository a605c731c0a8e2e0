// The window's resources: the dialog's controls by number (the gui tests' driver finds them so
// too), the icon, the manifest. Included by the resource script and by C++.
#pragma once

#define IDD_MAIN 100
#define IDI_APP 101

#define IDC_FILE_LABEL 1000
#define IDC_FILE 1001
#define IDC_BROWSE 1002
#define IDC_PORT_LABEL 1003
#define IDC_PORT 1004
#define IDC_REFRESH 1005
#define IDC_SPEED_LABEL 1006
#define IDC_SPEED 1007
#define IDC_NO_PORT 1008
#define IDC_PREVIEW_LABEL 1009
#define IDC_PREVIEW 1010
#define IDC_NOTES_LABEL 1011
#define IDC_NOTES 1012
#define IDC_VERDICT 1013
#define IDC_CONVERT 1014
#define IDC_PROGRESS 1015
#define IDC_STATUS 1016
#define IDC_ADVICE 1017
#define IDC_LOG_LABEL 1018
#define IDC_LOG 1019
#define IDC_SAVE_LOG 1020
#define IDC_PACED 1021
// Send and Cancel are the dialog's own IDOK (Enter) and IDCANCEL (Esc).
