// Everything the worker uses of the desktop application's object model, in
// one include.
#pragma once

#include "host/qs_book.h"
#include "host/qs_collections.h"
#include "host/qs_items.h"
#include "host/qs_uploader_events.h"
