/* Numbers and flags of the resource script: the resource ids the library's code finds, the
   menu command and display string of each catalogue family's code 0, and the window, dialog and
   version constants that the script uses, with their numeric values. Shared by the resource
   compiler and the C++ code. */
#ifndef YX_RESOURCE_IDS_H
#define YX_RESOURCE_IDS_H

#define IDB_LARGE_PICTURE 300
#define IDB_ICON 400
#define IDB_EDITOR_PICTURE 401
#define IDC_OBJECT_CURSOR 402
#define IDR_RAW_DATA_A 200
#define IDR_RAW_DATA_B 210
#define IDM_ACTIONS 20000
#define IDM_CONDITIONS 20001
#define IDM_EXPRESSIONS 20002
#define IDD_SETUP 20003
#define IDS_TYPE_TAG 1
#define IDS_OBJECT_NAME 2
#define IDS_OBJECT_HINT 3
#define IDS_DESCRIPTION 64
#define IDM_ACTION_COMMAND_BASE 25000
#define IDM_CONDITION_COMMAND_BASE 26000
#define IDM_EXPRESSION_COMMAND_BASE 27000
#define IDS_CONDITION_BASE 28000
#define IDS_ACTION_BASE 28200
#define IDS_EXPRESSION_BASE 28400
#define IDC_HELP_BUTTON 20100

#define YX_WS_POPUP 0x80000000L
#define YX_WS_CHILD 0x40000000L
#define YX_WS_VISIBLE 0x10000000L
#define YX_WS_CAPTION 0x00C00000L
#define YX_WS_TABSTOP 0x00010000L
#define YX_DS_MODALFRAME 0x0080L
#define YX_DS_SETFONT 0x0040L
#define YX_BS_PUSHBUTTON 0x0000L
#define YX_BS_DEFPUSHBUTTON 0x0001L

#define YX_VOS_DOS_WINDOWS16 0x00010001L
#define YX_VFT_APP 0x00000001L

#endif
