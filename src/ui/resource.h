// Resource identifiers shared by launcher.rc and the code.
#pragma once

#define IDD_PROGRESS 102
#define IDR_MAINFRAME 128
#define IDC_PROGRESS 1002
