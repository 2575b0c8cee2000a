// embed-icon: turns the window icon's PNG images into a C++ header of pixel
// arrays, so that the program carries its icon and reads no file for it.
// A build tool (cmake/window-icon.cmake runs it); not installed.
//
// Usage: embed-icon OUTPUT.hpp IMAGE.png...
//
// The header defines quadrel::windowIcon::images, one entry per PNG in the
// order given: width and height, then the pixels as 8-bit red, green, blue
// and alpha, not premultiplied, row by row from the top left (the layout
// that the window library takes).

#include <png.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Picture {
  std::string name;  // the file's name, for the comment
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
};

Picture readPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0)
    throw std::runtime_error("cannot read " + path + ": " + image.message);
  image.format = PNG_FORMAT_RGBA;
  Picture picture;
  picture.name = std::filesystem::path(path).filename().string();
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.rgba.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr) == 0) {
    const std::string message = image.message;
    png_image_free(&image);
    throw std::runtime_error("cannot decode " + path + ": " + message);
  }
  return picture;
}

std::string header(const std::vector<Picture>& pictures) {
  std::ostringstream out;
  out << "// The window's icon. Generated at build time by data/embed-icon.cpp from";
  for (const Picture& p : pictures) out << ' ' << p.name;
  out << ";\n// do not edit.\n"
         "#pragma once\n\n"
         "namespace quadrel::windowIcon {\n\n"
         "// Width and height, then width x height pixels of red, green, blue and\n"
         "// alpha (not premultiplied), row by row from the top left.\n"
         "struct Image {\n"
         "  int width;\n"
         "  int height;\n"
         "  const unsigned char* pixels;\n"
         "};\n";
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const Picture& p = pictures[i];
    out << "\ninline constexpr unsigned char pixels" << i << "[" << p.rgba.size() << "] = {";
    for (std::size_t b = 0; b < p.rgba.size(); ++b) {
      out << (b % 16 == 0 ? "\n   " : "") << ' ' << static_cast<unsigned>(p.rgba[b]) << ',';
    }
    out << "\n};\n";
  }
  out << "\ninline constexpr Image images[] = {\n";
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const Picture& p = pictures[i];
    out << "    {" << p.width << ", " << p.height << ", pixels" << i << "},\n";
  }
  out << "};\n\n}  // namespace quadrel::windowIcon\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: embed-icon OUTPUT.hpp IMAGE.png...\n";
    return 2;
  }
  try {
    std::vector<Picture> pictures;
    for (int i = 2; i < argc; ++i) pictures.push_back(readPng(argv[i]));
    // Written beside the output and renamed, so that a failed run leaves no
    // half-written header for the next build to take.
    const std::string output = argv[1];
    const std::string partial = output + ".partial";
    {
      std::ofstream file(partial, std::ios::binary | std::ios::trunc);
      file << header(pictures);
      file.close();
      if (!file) throw std::runtime_error("cannot write " + partial);
    }
    std::filesystem::rename(partial, output);
  } catch (const std::exception& e) {
    std::cerr << "embed-icon: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
