#pragma once

namespace kanadamari {

// A tray launch found the single-instance lock held by a program without a window (the user
// service, or one started with --headless). Asks the user, in a box, whether to stop the user
// service and run in the tray instead; true when they agreed and the service was stopped
// (systemctl --user stop, bounded in time). False when they declined or the stop failed (the
// reason is logged). Builds and ends its own application object.
bool OfferToTakeOverFromService(int argc, char** argv);

}  // namespace kanadamari
