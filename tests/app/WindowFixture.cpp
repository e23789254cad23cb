#include "WindowFixture.h"

#include "platform/Application.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <vector>

namespace apptest {

void WriteJpeg(const std::string& path, int width, int height) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < width; ++x) {
            row[x * 3 + 0] = static_cast<JSAMPLE>(x * 255 / width);
            row[x * 3 + 1] = static_cast<JSAMPLE>(cinfo.next_scanline * 255 / height);
            row[x * 3 + 2] = 128;
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
}

namespace {
struct JumpError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};
[[noreturn]] void JumpBack(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JumpError*>(cinfo->err)->jump, 1);
}
} // namespace

QSize JpegSize(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return {};
    jpeg_decompress_struct cinfo{};
    JumpError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JumpBack;
    QSize size;
    if (setjmp(err.jump) == 0) {
        jpeg_create_decompress(&cinfo);
        jpeg_stdio_src(&cinfo, file);
        jpeg_read_header(&cinfo, TRUE);
        size = QSize(static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height));
    }
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    return size;
}

void WindowTest::SetUp() {
    scoped = std::make_unique<app::ScopedDialogs>(script);
    program = std::make_unique<app::Program>();
    w = fmMain;
    w->show();
    QApplication::setActiveWindow(w);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
}

void WindowTest::TearDown() {
    program.reset();
    scoped.reset();
}

void WindowTest::Select(const QStringList& files) {
    script.files.push_back(files);
    w->BtnBilderAuswahl->click();
}

void WindowTest::ClickStart() {
    w->BtnStart->click();
}

void WindowTest::OnProcessMessages(std::function<void()> pump) {
    platform::Application::SetProcessMessagesHook([pump = std::move(pump)] {
        QCoreApplication::processEvents();
        pump();
    });
}

} // namespace apptest
