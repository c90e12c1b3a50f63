// grp2bmp._grp2bmp: the C interface of libgrp2bmp for Python, and nothing
// more; grp2bmp/__init__.py makes archives, entries and images of it. The
// interpreter's lock is let go while the library decodes, encodes or reads.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "grp2bmp/grp2bmp.h"

namespace py = pybind11;

namespace {

// The module's exceptions: Error, and OpenError and DirectoryError under it.
PyObject* g_error = nullptr;
// The three globals hold the references that PyErr_NewException returned when the module was
// initialised. Nothing releases them, so raise() can use them for as long as the module lives.
PyObject* g_openError = nullptr;
PyObject* g_directoryError = nullptr;

// Turns a failed status into a Python exception and never returns. Bad arguments become
// ValueError, unknown entries IndexError and lack of memory MemoryError, through exceptions
// pybind11 translates; the other statuses set one of the module's own classes.
[[noreturn]] void raise(grp2bmp_status status) {
    std::string words = grp2bmp_status_message(status);
    // The library keeps these words per thread and only until the next failing call, so they are
    // copied here, on the thread whose call failed. The status's general words serve when there
    // are none.
    const std::string detail = grp2bmp_last_error();
    if (!detail.empty()) words = detail;
    switch (status) {
        case GRP2BMP_ERROR_ARGUMENT: throw py::value_error(words);
        case GRP2BMP_ERROR_NO_ENTRY: throw py::index_error(words);
        case GRP2BMP_ERROR_NO_MEMORY: throw std::bad_alloc();
        case GRP2BMP_ERROR_OPEN: PyErr_SetString(g_openError, words.c_str()); break;
        case GRP2BMP_ERROR_DIRECTORY: PyErr_SetString(g_directoryError, words.c_str()); break;
        // Takes in GRP2BMP_ERROR_ENCODE too, so asking for a PNG of a picture with a side of 0
        // raises Error.
        default: PyErr_SetString(g_error, words.c_str()); break;
    }
    throw py::error_already_set();
}

void check(grp2bmp_status status) {
    if (status != GRP2BMP_OK) raise(status);
}

// Text that is UTF-8 but for bytes kept as they are: those become
// surrogates, as os.fsdecode makes them.
py::object text(const char* bytes) {
    if (bytes == nullptr) return py::none();
    PyObject* made =
        PyUnicode_DecodeUTF8(bytes, static_cast<Py_ssize_t>(std::strlen(bytes)), "surrogateescape");
    if (made == nullptr) throw py::error_already_set();
    // DecodeUTF8 returned a new reference; stealing it hands that one count to the object.
    return py::reinterpret_steal<py::object>(made);
}

// Runs when the last owner of the handle goes, which may be a Walk that outlived the Archive it
// came from.
struct CloseArchive {
    void operator()(grp2bmp_archive* a) const { grp2bmp_close(a); }
};
using ArchiveHandle = std::shared_ptr<grp2bmp_archive>;

// Owns one decoded image and frees it on destruction. It can be moved but not copied, because of
// the unique_ptr, and it holds no archive: images stay valid after theirs is closed.
class Image {
  public:
    explicit Image(grp2bmp_image* image) : image(image) {}

    [[nodiscard]] uint32_t index() const { return grp2bmp_image_index(image.get()); }
    [[nodiscard]] uint32_t width() const { return grp2bmp_image_width(image.get()); }
    [[nodiscard]] uint32_t height() const { return grp2bmp_image_height(image.get()); }
    [[nodiscard]] int format() const { return grp2bmp_image_format(image.get()); }
    [[nodiscard]] py::object name() const { return text(grp2bmp_image_name(image.get())); }

    // colours x 3 bytes of red, green, blue; None for 24-bit images.
    [[nodiscard]] py::object palette() const {
        const uint32_t colours = grp2bmp_image_colours(image.get());
        if (colours == 0) return py::none();
        // A copy, so the array may outlive the Image. A 4-bit picture gives shape (16, 3), 48
        // bytes.
        py::array_t<uint8_t> array({py::ssize_t{colours}, py::ssize_t{3}});
        std::memcpy(array.mutable_data(), grp2bmp_image_palette(image.get()), 3 * colours);
        return py::object(std::move(array));
    }

    // height x width indices, or height x width x 3 colours.
    [[nodiscard]] py::array_t<uint8_t> pixels() const {
        const auto h = static_cast<py::ssize_t>(height()), w = static_cast<py::ssize_t>(width());
        py::array_t<uint8_t> array = grp2bmp_image_colours(image.get()) == 0
                                         ? py::array_t<uint8_t>({h, w, py::ssize_t{3}})
                                         : py::array_t<uint8_t>({h, w});
        // The library's rows have no padding, so one copy fills the array: a paletted picture 5
        // wide and 3 high is 5 * 3 = 15 bytes, a 24-bit one 15 * 3 = 45. A 4-bit picture also
        // takes a whole byte a pixel here.
        const size_t bytes = grp2bmp_image_stride(image.get()) * height();
        if (bytes != 0) std::memcpy(array.mutable_data(), grp2bmp_image_pixels(image.get()), bytes);
        return array;
    }

    [[nodiscard]] py::bytes bmp() const {
        return file([&](uint8_t** b, size_t* s) { return grp2bmp_image_bmp(image.get(), b, s); });
    }
    [[nodiscard]] py::bytes png(int level) const {
        return file(
            [&](uint8_t** b, size_t* s) { return grp2bmp_image_png(image.get(), level, b, s); });
    }

  private:
    // Shared by bmp() and png(): `make` runs without the interpreter's lock, so it may touch no
    // Python object. The inner block ends before check(), which may set a Python error and needs
    // the lock back.
    template <typename Make>
    [[nodiscard]] static py::bytes file(Make make) {
        uint8_t* bytes = nullptr;
        size_t size = 0;
        grp2bmp_status status;
        {
            const py::gil_scoped_release unlocked;
            status = make(&bytes, &size);
        }
        check(status);
        // py::bytes copies the file and may throw; this owner frees the library's buffer either
        // way.
        const std::unique_ptr<uint8_t, void (*)(uint8_t*)> owned(bytes, grp2bmp_bytes_free);
        return py::bytes(reinterpret_cast<const char*>(bytes), size);
    }

    struct FreeImage {
        void operator()(grp2bmp_image* i) const { grp2bmp_image_free(i); }
    };
    std::unique_ptr<grp2bmp_image, FreeImage> image;
};

// (index, outcome, Image or None, warnings) of a decoded entry, whose image
// the tuple takes.
py::tuple decodedTuple(grp2bmp_decoded& decoded) {
    py::object image = py::none();
    if (decoded.image != nullptr) {
        image = py::cast(Image(decoded.image));
        // The Image owns the picture now. Without this, grp2bmp_decoded_clear below would free it
        // a second time.
        decoded.image = nullptr;
    }
    py::tuple tuple = py::make_tuple(decoded.index, static_cast<int>(decoded.outcome), image,
                                     text(decoded.warnings));
    // Must follow the tuple, since text() reads the warnings that this frees.
    grp2bmp_decoded_clear(&decoded);
    return tuple;
}

// A one-pass iterator over the archive's entries. It shares ownership of the archive, so the
// archive stays open until the walk is freed, even if Archive.close() is called midway.
class Walk {
  public:
    explicit Walk(ArchiveHandle archive) : archive(std::move(archive)) {
        // `this->` is needed: the plain name is the parameter, already moved from. If the start
        // fails, the constructor throws and the member gives up its share of the archive.
        check(grp2bmp_walk_start(this->archive.get(), &walk));
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    // The body runs before the members are destroyed, so the walk is freed before the archive's
    // handle is let go, the order the library asks for.
    ~Walk() { close(); }

    py::tuple next() {
        // A walk that has ended or been closed keeps raising StopIteration.
        if (walk == nullptr) throw py::stop_iteration();
        grp2bmp_decoded decoded{};
        grp2bmp_status status;
        {
            const py::gil_scoped_release unlocked;
            status = grp2bmp_walk_next(walk, &decoded);
        }
        if (status == GRP2BMP_END) {
            // Frees the walk as soon as its last entry is told, not when Python collects the
            // object. Other failures leave it open until close().
            close();
            throw py::stop_iteration();
        }
        check(status);
        return decodedTuple(decoded);
    }

    void close() {
        if (walk == nullptr) return;
        const py::gil_scoped_release unlocked;
        grp2bmp_walk_free(walk);
        walk = nullptr;
    }

  private:
    ArchiveHandle archive;  // outlives the walk
    grp2bmp_walk* walk = nullptr;
};

class Archive {
  public:
    static Archive openPath(const py::bytes& encoded) {
        // Copied while the lock is held, so the call below reads no Python memory without it.
        const std::string path = encoded;
        grp2bmp_archive* archive = nullptr;
        grp2bmp_status status;
        {
            const py::gil_scoped_release unlocked;
            status = grp2bmp_open_path(path.c_str(), &archive);
        }
        check(status);
        return Archive(archive);
    }
    static Archive openBytes(const py::buffer& bytes) {
        const py::buffer_info info = bytes.request();
        // info.size counts items, not bytes: ten 4-byte items would be passed on as 10 bytes
        // instead of 40. An empty buffer passes whatever its item size.
        if (info.itemsize != 1 && info.size != 0) throw py::value_error("not a buffer of bytes");
        grp2bmp_archive* archive = nullptr;
        check(grp2bmp_open_memory(info.ptr, static_cast<size_t>(info.size), &archive));
        return Archive(archive);
    }

    // The methods that use the archive go through here, so after close() they raise ValueError
    // instead of handing the library a null handle.
    [[nodiscard]] grp2bmp_archive* get() const {
        if (!handle) throw py::value_error("the archive is closed");
        return handle.get();
    }
    [[nodiscard]] uint32_t size() const { return grp2bmp_entry_count(get()); }
    void setThreads(unsigned threads) { check(grp2bmp_set_threads(get(), threads)); }

    [[nodiscard]] py::dict entry(uint32_t index) const {
        grp2bmp_entry_info info{};
        {
            const py::gil_scoped_release unlocked;
            check(grp2bmp_entry(get(), index, &info));
        }
        // The pointers in `info` belong to the archive. Each value is copied into the dict, which
        // therefore stays valid after close().
        py::dict d;
        d["index"] = info.index;
        d["stored_name"] = info.stored_name == nullptr
                               ? py::object(py::none())
                               : py::object(py::bytes(info.stored_name, info.stored_name_size));
        d["name"] = text(info.name_utf8);
        d["file_name"] = text(info.file_name);
        d["name_is_shift_jis"] = info.name_is_shift_jis != 0;
        d["offset"] = info.record_offset;
        d["size"] = info.record_size;
        d["has_header"] = info.has_header != 0;
        d["width"] = info.width;
        d["height"] = info.height;
        d["format"] = static_cast<int>(info.format);
        d["pixel_format"] = info.pixel_format;
        d["codec"] = static_cast<int>(info.codec);
        d["tiles"] = info.tiles;
        d["skipped"] = info.skipped != 0;
        d["damage"] = text(info.damage);
        return d;
    }

    [[nodiscard]] uint32_t find(const std::string& name) const {
        uint32_t index = 0;
        check(grp2bmp_find_entry(get(), name.c_str(), &index));
        return index;
    }

    // Each call decodes the entries before `index` again. Decoding 100 entries one by one this way
    // takes 1 + 2 + ... + 100 = 5,050 decodes, where a walk takes 100.
    [[nodiscard]] py::tuple decode(uint32_t index) const {
        grp2bmp_decoded decoded{};
        grp2bmp_status status;
        {
            const py::gil_scoped_release unlocked;
            status = grp2bmp_decode_entry(get(), index, &decoded);
        }
        check(status);
        return decodedTuple(decoded);
    }

    // get() is called only for its check that the archive is open. The Walk is built on the heap
    // because it can be neither copied nor moved.
    [[nodiscard]] std::unique_ptr<Walk> walk() const {
        (void)get();
        return std::make_unique<Walk>(handle);
    }

    // Drops this object's share only; the library closes the archive once no Walk holds it either.
    void close() { handle.reset(); }

  private:
    // Takes ownership of a freshly opened archive; private, so Archives come from openPath and
    // openBytes.
    explicit Archive(grp2bmp_archive* archive) : handle(archive, CloseArchive{}) {}
    ArchiveHandle handle;
};

}  // namespace

PYBIND11_MODULE(_grp2bmp, m) {
    m.doc() = "The C interface of libgrp2bmp; use the package grp2bmp.";
    m.attr("__version__") = grp2bmp_version();
    g_error = PyErr_NewException("grp2bmp._grp2bmp.Error", PyExc_Exception, nullptr);
    if (g_error == nullptr) throw py::error_already_set();
    m.attr("Error") = py::handle(g_error);
    // OpenError derives from both Error and OSError, so callers can catch it as either;
    // DirectoryError derives from Error alone.
    const py::object bases = py::make_tuple(py::handle(g_error), py::handle(PyExc_OSError));
    g_openError = PyErr_NewException("grp2bmp._grp2bmp.OpenError", bases.ptr(), nullptr);
    g_directoryError = PyErr_NewException("grp2bmp._grp2bmp.DirectoryError", g_error, nullptr);
    if (g_openError == nullptr || g_directoryError == nullptr) throw py::error_already_set();
    m.attr("OpenError") = py::handle(g_openError);
    m.attr("DirectoryError") = py::handle(g_directoryError);
    m.attr("PNG_LEVEL_DEFAULT") = GRP2BMP_PNG_LEVEL_DEFAULT;
    m.attr("MAX_THREADS") = GRP2BMP_MAX_THREADS;

    // None of the three classes binds a constructor, so Python code gets them only from the
    // methods and static functions here.
    py::class_<Image>(m, "Image")
        .def_property_readonly("index", &Image::index)
        .def_property_readonly("width", &Image::width)
        .def_property_readonly("height", &Image::height)
        .def_property_readonly("format", &Image::format)
        .def_property_readonly("name", &Image::name)
        .def("palette", &Image::palette)
        .def("pixels", &Image::pixels)
        .def("bmp", &Image::bmp)
        .def("png", &Image::png, py::arg("level") = GRP2BMP_PNG_LEVEL_DEFAULT);

    // __iter__ returns the walk itself, so a second loop goes on where the first stopped.
    py::class_<Walk>(m, "Walk")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &Walk::next)
        .def("close", &Walk::close);

    // Python also takes truth from __len__: an archive without entries is false, and testing a
    // closed one raises ValueError.
    py::class_<Archive>(m, "Archive")
        .def_static("open_path", &Archive::openPath)
        .def_static("open_bytes", &Archive::openBytes)
        .def("__len__", &Archive::size)
        .def("set_threads", &Archive::setThreads)
        .def("entry", &Archive::entry)
        .def("find", &Archive::find)
        .def("decode", &Archive::decode)
        .def("walk", &Archive::walk)
        .def("close", &Archive::close);
}
