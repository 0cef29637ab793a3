// WebView2.h includes the Windows SDK's EventToken.h, which mingw-w64 lacks;
// this is the one type it takes from there, as the SDK defines it.
#pragma once
typedef struct EventRegistrationToken {
  __int64 value;
} EventRegistrationToken;
