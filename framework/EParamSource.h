#pragma once

namespace plugin {

// Where a parameter change came from; passed to the change notifications.
enum EParamSource {
    kReset = 0,        // after initialisation
    kHost = 1,         // automation or the host's parameter set
    kPresetRecall = 2, // state or preset loaded
    kUI = 3,           // the editor page, patch loading on the main thread
    kDelegate = 4,     // the editor delegate's default SendParameterValueFromDelegate
};

} // namespace plugin
