// The volume writer's library: the format's fixed texts, the switches, the plan, the names and
// the writer, with the interfaces it reports through. Nothing here does I/O. This header only
// gathers the parts, one header each.
#pragma once

#include "volume/console_text.h"
#include "volume/format.h"
#include "volume/memory_volumes.h"
#include "volume/names.h"
#include "volume/plan.h"
#include "volume/switch_set.h"
#include "volume/writer.h"
