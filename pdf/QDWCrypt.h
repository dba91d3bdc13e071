// The hash and cipher routines live in framework/QDWCrypt.h (the Word
// binary reader decrypts with them too); this header keeps the PDF units'
// include working.
#pragma once
#include "framework/QDWCrypt.h"
