// The SvdWeb library's one export, WebRequestAnswer, and its unload order.
//
// The export catches nothing: an error leaves it as an exception and the
// result buffer keeps what the caller put there. At unload the unit
// finalisations run in the reverse order of the units' dependencies, from
// the one destructor function below, not from C++ static destruction (whose
// order across files is not defined): WebControlu first, because freeing the
// clients saves the settings, which needs every other unit still alive.
#include <type_traits>

#include "common/SvdWebApi.h"
#include "webcontrol/WebControlu.h"
#include "webcontrol/station/SharedMem.h"
#include "webcontrol/station/SvdSharedMemu.h"

extern "C" __attribute__((visibility("default"))) void WebRequestAnswer(const ShortString* clientAddr,
                                                                        const ShortString* query,
                                                                        ShortString* fileName) {
  AnswerWebRequest(*clientAddr, *query, *fileName);
}

// The export must keep the shape the gateway binds to.
static_assert(std::is_same_v<decltype(&WebRequestAnswer), TWebRequestAnswer>);

__attribute__((destructor)) static void SvdWebFinalization() {
  WebControluFinalization();
  SvdSharedMemFinalization();
  SharedMemFinalization();
}
