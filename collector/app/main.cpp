// collector.exe: the member's one-window program. It takes no command-line options.
#include "collector/desktop/member_gui_windows.h"

int main() { return cv::desktop::runMemberGUI(); }
