#pragma once
// Control identifiers of the update panel (dialog resource 103), shared by the resource
// script, the panel and every subsystem that writes into a control.

#define IDI_PROGRAM 101
#define IDD_UPDATE_PANEL 103

#define IDC_READ_DEVICE 1011
#define IDC_MODEL_NAME 1012
#define IDC_MODEL_LIST 1013
#define IDC_SERIAL_NUMBER 1014
#define IDC_CU_VERSION 1015
#define IDC_DISPLAY_ID 1016
#define IDC_CU_FILE_VERSION 1017
#define IDC_LCD_FILE_VERSION 1018
#define IDC_CU_FILE_PATH 1019
#define IDC_CHOOSE_CU_FILE 1020
#define IDC_GO_TO_UPDATE 1021
#define IDC_LCD_FILE_PATH 1022
#define IDC_CHOOSE_LCD_FILE 1023
#define IDC_UPDATE_CU 1024
#define IDC_DEVICE_BOX 1025
#define IDC_UPDATE_LCD 1026
#define IDC_NEW_CYCLE 1027
#define IDC_INSTRUCTIONS 1028
#define IDC_STATUS_CAPTION 1029
#define IDC_PROGRESS 1030
#define IDC_MASTER_LABEL 1031
#define IDC_INSTRUCTIONS_LABEL 1032
