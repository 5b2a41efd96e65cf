#pragma once

#include "ui/brete_home_page.h"

#include <functional>

namespace bovira {

class PageStack;
class ServiceContainer;

// Where the chute pages lead, as the shell wires them: the start page's
// sessions open their work page on top of `stack`, which "← Sessões" (or
// the session's completion) takes off again.
BreteHomePage::Actions chuteActions(ServiceContainer &services, std::function<PageStack *()> stack);

} // namespace bovira
