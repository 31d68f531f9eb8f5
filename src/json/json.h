// The JSON rules of the whole system, in one place.
//
// Writing: compact; declared records in declared order (members marked
// omitEmpty left out when false, zero, "", absent or an empty list/map);
// string-keyed objects in ascending byte order of their keys; strings with
// "<", ">", "&", U+2028, U+2029 escaped and invalid UTF-8 as U+FFFD; numbers
// as integers or in the shortest round-trip form (42.5, 1e+21, 1e-7).
//
// Reading: strict RFC 8259 (invalid UTF-8 inside strings read as U+FFFD,
// nesting bounded by kMaxDepth); record members matched by exact key, then
// case-insensitively (simple case folding), first declared member winning
// (or, with Keys::exact, by exact key only);
// unknown keys skipped or refused ("json: unknown field \"k\"");
// duplicate keys read in turn; null leaves a string, number, boolean or
// record member unchanged, makes a generic value absent and stores "null"
// in a raw member; generic numbers are doubles and out-of-range numbers fail;
// integer members take only integer literals within range.
//
// The parts: json/value.h (the value types), json/record.h (declared
// records), json/writer.h (the one writer), json/reader.h (the one reader),
// json/args.h (tool arguments and a body's end).
#pragma once

#include "json/reader.h"
#include "json/record.h"
#include "json/value.h"
#include "json/writer.h"
