#pragma once
// Minimal list of pointers of the WDL kit. The list may own its items: the
// removing calls delete them when asked to (wantDelete).
#include <vector>

template <class T>
class WDL_PtrList {
public:
    WDL_PtrList() = default;
    WDL_PtrList(const WDL_PtrList&) = delete;
    WDL_PtrList& operator=(const WDL_PtrList&) = delete;
    ~WDL_PtrList() = default; // does not delete items: owners call Empty(true)

    int GetSize() const { return static_cast<int>(mItems.size()); }
    // nullptr for an index out of range.
    T* Get(int index) const
    {
        return index >= 0 && index < GetSize() ? mItems[static_cast<size_t>(index)] : nullptr;
    }
    T* Add(T* item)
    {
        mItems.push_back(item);
        return item;
    }
    T* Insert(int index, T* item)
    {
        if (index < 0) index = 0;
        if (index > GetSize()) index = GetSize();
        mItems.insert(mItems.begin() + index, item);
        return item;
    }
    // Index of the first occurrence of item, or -1.
    int Find(const T* item) const
    {
        for (int i = 0; i < GetSize(); ++i)
            if (mItems[static_cast<size_t>(i)] == item) return i;
        return -1;
    }
    void Delete(int index, bool wantDelete = false)
    {
        if (index < 0 || index >= GetSize()) return;
        T* item = mItems[static_cast<size_t>(index)];
        mItems.erase(mItems.begin() + index);
        if (wantDelete) delete item;
    }
    void Empty(bool wantDelete = false)
    {
        if (wantDelete)
            for (T* item : mItems) delete item;
        mItems.clear();
    }
    T** GetList() { return mItems.data(); }

private:
    std::vector<T*> mItems;
};
