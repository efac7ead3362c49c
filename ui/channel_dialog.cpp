#include "ui/channel_dialog.h"

void RunChannelDialog(HINSTANCE /*instance*/) {}
