// The collector's one window on Windows: runMemberGUI is the window thread's whole life, from
// the state folder and the single-instance lock to the last worker's return. Everything it
// shows and decides comes from member_gui.h; this is only the Win32 shell around it.
#pragma once

namespace cv::desktop {

// Gives the program's exit status: 0 after the window closed normally, 1 after a start-up
// failure (shown in an error box).
int runMemberGUI();

}  // namespace cv::desktop
