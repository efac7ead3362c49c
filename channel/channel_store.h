#pragma once

#include <windows.h>

#include <string>

#include "channel/channel_model.h"

// Root under which the product's registration was found: HKEY_LOCAL_MACHINE,
// HKEY_CURRENT_USER, or null when it is registered under neither. Set once by
// LoadCurrentChannel.
extern HKEY InstallRoot;

// The normalised tag read at start-up; "?" when the product is not
// registered. Set once by LoadCurrentChannel; WriteChannel leaves it alone.
extern std::wstring CurrentAp;

// Finds the registration (per-machine first) and loads its tag. A missing or
// unreadable tag reads as empty, the Stable channel. Writes nothing.
void LoadCurrentChannel();

// Stores the channel's tag as REG_SZ, with its null unit, under InstallRoot,
// creating the ClientState key if it is missing. False, without touching the
// registry, when the product is not registered.
bool WriteChannel(Channel channel);
