#pragma once

namespace pellora {

// The AI site views inside the main window: a label → view registry over the main window's view layer.
// Every member is safe from any thread (work is carried to the main thread inside).
class AiViewHost {
public:
    virtual ~AiViewHost() = default;
};

}  // namespace pellora
