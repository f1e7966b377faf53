// Everything the worker uses of the desktop application's object model, in
// one include.
#pragma once

#include "app/host/qs_book.h"
#include "app/host/qs_collections.h"
#include "app/host/qs_items.h"
#include "app/host/qs_uploader_events.h"
