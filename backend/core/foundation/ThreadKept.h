// A value each thread keeps and uses again on its next call, safe to ask for at any time of the
// thread's life. A thread's kept values are destroyed when it ends; on the main thread that is
// before the static destructors run at exit, and a static destructor may still send or seal (a
// client destroyed then). `get` then answers null and the caller uses a value of its own.
#pragma once

namespace Galewind {

template <class T>
class ThreadKept {
public:
    static T* get()
    {
        if (gone()) {
            return nullptr;
        }
        thread_local Holder holder;
        return &holder.value;
    }

private:
    struct Holder {
        T value{};
        ~Holder() { gone() = true; }
    };
    // Trivially destructible, so it can be read for the thread's whole life.
    static bool& gone()
    {
        thread_local bool flag = false;
        return flag;
    }
};

}  // namespace Galewind
