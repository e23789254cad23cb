// Adds item properties to a HEIF file, as a writer that knew them would
// have stored them: the boxes at the end of `ipco`, their indices at the end
// of the primary item's list in `ipma`, every enclosing box grown and every
// file offset in `iloc` moved past the bytes put in.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace heiftest {

using Bytes = std::vector<std::uint8_t>;

inline std::uint64_t Get(const Bytes& b, std::size_t at, int n) {
    if (at + std::size_t(n) > b.size()) throw std::runtime_error("past the end of the file");
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | b[at + i];
    return v;
}

inline void Set(Bytes& b, std::size_t at, int n, std::uint64_t v) {
    for (int i = n - 1; i >= 0; --i, v >>= 8)
        b[at + i] = static_cast<std::uint8_t>(v);
}

inline void Append32(Bytes& b, std::uint32_t v) {
    b.insert(b.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8),
                       std::uint8_t(v)});
}

inline Bytes PropertyBox(const char* type, const Bytes& body) {
    Bytes box;
    Append32(box, static_cast<std::uint32_t>(8 + body.size()));
    box.insert(box.end(), type, type + 4);
    box.insert(box.end(), body.begin(), body.end());
    return box;
}

// Quarter turns anticlockwise.
inline Bytes Irot(int quarters) {
    return PropertyBox("irot", {std::uint8_t(quarters & 3)});
}
// Axis 0 exchanges top and bottom, 1 left and right.
inline Bytes Imir(int axis) {
    return PropertyBox("imir", {std::uint8_t(axis & 1)});
}
// A clean aperture of whole pixels: width, height and the offsets of its
// centre from the picture's, each over the same denominator.
inline Bytes Clap(std::uint32_t width, std::uint32_t height, std::int32_t across,
                  std::int32_t down, std::uint32_t denominator = 1) {
    Bytes body;
    for (std::uint32_t v : {width * denominator, denominator, height * denominator, denominator,
                            std::uint32_t(across), denominator, std::uint32_t(down), denominator})
        Append32(body, v);
    return PropertyBox("clap", body);
}

struct Span {
    std::size_t at = 0, size = 0, header = 8;
    std::size_t Body() const { return at + header; }
    std::size_t End() const { return at + size; }
};

// The child of `type` within [from, to).
inline Span Child(const Bytes& b, std::size_t from, std::size_t to, const char* type) {
    for (std::size_t at = from; at + 8 <= to;) {
        const std::size_t size = Get(b, at, 4);
        if (size < 8 || at + size > to) break;
        if (std::equal(type, type + 4, b.begin() + long(at) + 4)) return {at, size};
        at += size;
    }
    throw std::runtime_error(std::string("no ") + type + " box");
}

// The items whose `type` reference points at `to`.
inline std::vector<std::uint32_t> ReferencesTo(const Bytes& b, std::size_t metaBody,
                                               std::size_t metaEnd, const char* type,
                                               std::uint32_t to) {
    std::vector<std::uint32_t> from;
    Span iref;
    try {
        iref = Child(b, metaBody, metaEnd, "iref");
    } catch (const std::runtime_error&) {
        return from;
    }
    const int idSize = b[iref.Body()] == 0 ? 2 : 4;
    for (std::size_t at = iref.Body() + 4; at + 8 <= iref.End(); at += Get(b, at, 4)) {
        if (!std::equal(type, type + 4, b.begin() + long(at) + 4)) continue;
        const std::uint32_t id = std::uint32_t(Get(b, at + 8, idSize));
        const std::uint64_t count = Get(b, at + 8 + std::size_t(idSize), 2);
        for (std::uint64_t i = 0; i < count; ++i)
            if (Get(b, at + 10 + std::size_t(idSize) * (i + 1), idSize) == to) from.push_back(id);
    }
    return from;
}

// `file` with `boxes` added as properties of its primary item (and of its
// alpha picture, which should match it, unless `alphaToo` is false), listed
// in the order of `order` (indices into `boxes`), after the ones it has.
inline Bytes WithProperties(const Bytes& file, const std::vector<Bytes>& boxes,
                            const std::vector<int>& order, bool alphaToo = true) {
    const Span meta = Child(file, 0, file.size(), "meta");
    const std::size_t metaBody = meta.Body() + 4;
    const Span pitm = Child(file, metaBody, meta.End(), "pitm");
    const std::uint32_t primary =
        static_cast<std::uint32_t>(file[pitm.Body()] == 0 ? Get(file, pitm.Body() + 4, 2)
                                                          : Get(file, pitm.Body() + 4, 4));
    std::vector<std::uint32_t> items;
    if (alphaToo) items = ReferencesTo(file, metaBody, meta.End(), "auxl", primary);
    items.push_back(primary);
    const Span iprp = Child(file, metaBody, meta.End(), "iprp");
    const Span ipco = Child(file, iprp.Body(), iprp.End(), "ipco");
    const Span ipma = Child(file, iprp.Body(), iprp.End(), "ipma");
    std::size_t properties = 0;
    for (std::size_t at = ipco.Body(); at < ipco.End(); at += Get(file, at, 4))
        ++properties;

    const int version = file[ipma.Body()];
    const bool wide = file[ipma.Body() + 3] & 1;
    const int idSize = version < 1 ? 2 : 4, indexSize = wide ? 2 : 1;
    Bytes added, indices;
    for (const Bytes& box : boxes)
        added.insert(added.end(), box.begin(), box.end());
    for (int k : order) {
        const std::size_t index = properties + 1 + std::size_t(k);
        if (index >= (wide ? 0x8000u : 0x80u)) throw std::runtime_error("too many properties");
        indices.resize(indices.size() + std::size_t(indexSize));
        Set(indices, indices.size() - std::size_t(indexSize), indexSize, index);
    }

    // The boxes after ipco's last, the indices after each item's last.
    struct Insertion {
        std::size_t at;
        const Bytes* bytes;
        std::size_t count = 0; // where the item's count of properties is
    };
    std::vector<Insertion> insertions = {{ipco.End(), &added}};
    std::size_t at = ipma.Body() + 8;
    for (std::uint64_t i = 0, n = Get(file, ipma.Body() + 4, 4); i < n; ++i) {
        const bool ours = std::find(items.begin(), items.end(), Get(file, at, idSize)) != items.end();
        const std::size_t count = at + std::size_t(idSize);
        at = count + 1 + file[count] * std::size_t(indexSize);
        if (ours) insertions.push_back({at, &indices, count});
    }
    if (insertions.size() != items.size() + 1)
        throw std::runtime_error("an item has no properties");

    // Put in from the back, so the earlier places stay where they were.
    std::sort(insertions.begin(), insertions.end(),
              [](const Insertion& a, const Insertion& b) { return a.at > b.at; });
    Bytes out = file;
    for (const Insertion& i : insertions)
        out.insert(out.begin() + long(i.at), i.bytes->begin(), i.bytes->end());
    auto shifted = [&](std::size_t place) {
        std::size_t moved = place;
        for (const Insertion& i : insertions)
            if (place >= i.at) moved += i.bytes->size();
        return moved;
    };
    const std::size_t listed = indices.size() * items.size();
    const std::size_t grown = added.size() + listed;
    for (const Insertion& i : insertions)
        if (i.bytes == &indices) Set(out, shifted(i.count), 1, file[i.count] + order.size());
    Set(out, shifted(ipco.at), 4, ipco.size + added.size());
    Set(out, shifted(ipma.at), 4, ipma.size + listed);
    Set(out, shifted(iprp.at), 4, iprp.size + grown);
    Set(out, meta.at, 4, meta.size + grown);
    // Data in the file after the meta box has moved.
    const Span iloc = Child(out, metaBody, meta.End() + grown, "iloc");
    std::size_t r = iloc.Body();
    const int ilocVersion = out[r];
    const int sizes = int(Get(out, r + 4, 2));
    const int offsetSize = sizes >> 12, lengthSize = (sizes >> 8) & 15, baseSize = (sizes >> 4) & 15;
    const int indexFieldSize = ilocVersion >= 1 ? sizes & 15 : 0;
    const int countSize = ilocVersion < 2 ? 2 : 4;
    const std::uint64_t located = Get(out, r + 6, countSize);
    r += 6 + std::size_t(countSize);
    for (std::uint64_t i = 0; i < located; ++i) {
        r += std::size_t(countSize); // item id
        int method = 0;
        if (ilocVersion >= 1) {
            method = int(Get(out, r, 2) & 15);
            r += 2;
        }
        r += 2; // data reference index
        const std::size_t baseAt = r;
        const std::uint64_t base = Get(out, r, baseSize);
        r += std::size_t(baseSize);
        const std::uint64_t extents = Get(out, r, 2);
        r += 2;
        if (method == 0 && baseSize > 0 && base >= meta.End()) Set(out, baseAt, baseSize, base + grown);
        for (std::uint64_t e = 0; e < extents; ++e) {
            r += std::size_t(indexFieldSize);
            const std::uint64_t offset = Get(out, r, offsetSize);
            if (method == 0 && base + offset >= meta.End() && !(baseSize > 0 && base >= meta.End()))
                Set(out, r, offsetSize, offset + grown);
            r += std::size_t(offsetSize + lengthSize);
        }
    }
    return out;
}

} // namespace heiftest
