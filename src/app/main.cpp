#include "engine/service_registry.h"

extern "C" __attribute__((visibility("default"))) int korvana_app_main(engine::ServiceRegistry* registry)
{
    (void)registry;
    return 0;
}
