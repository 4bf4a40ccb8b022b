# Builds the extension module over the C API.  The engine's static library
# comes from the source tree this folder lies in, built with CMake into the
# build folder (target brimle_static), unless BRIMLE_STATIC_LIBRARY names a
# libbrimle.a already built (the test script passes the release build's).
import os
import subprocess
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
SOURCE_TREE = Path(os.environ.get("BRIMLE_SOURCE_DIR", HERE.parent))


class BuildWithEngine(build_ext):
    def run(self):
        library = os.environ.get("BRIMLE_STATIC_LIBRARY")
        if not library:
            build = Path(self.build_temp).resolve() / "engine"
            subprocess.run(["cmake", "-S", str(SOURCE_TREE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                            "-DBRIMLE_TESTS=OFF", "-DBRIMLE_BENCH=OFF", "-DBRIMLE_PYTHON=OFF",
                            "-DCMAKE_POSITION_INDEPENDENT_CODE=ON"], check=True, stdout=subprocess.DEVNULL)
            jobs = os.environ.get("BRIMLE_JOBS", "4")
            subprocess.run(["cmake", "--build", str(build), "--target", "brimle_static", "-j", jobs], check=True)
            library = str(build / "libbrimle.a")
        for ext in self.extensions:
            ext.extra_objects = [library]
        super().run()


setup(
    ext_modules=[
        Extension(
            "brimle._brimle",
            sources=["src/_brimle.c"],
            include_dirs=[str(SOURCE_TREE / "include")],
            define_macros=[("Py_LIMITED_API", "0x030B0000")],
            extra_compile_args=["-Wall", "-Wextra", "-Werror", "-std=c11"],
            libraries=["stdc++"],
            # The engine's symbols stay inside the module: it exports
            # PyInit__brimle alone, so that it never clashes with, or stands
            # in for, a libbrimle.so loaded into the same process.
            extra_link_args=["-Wl,--exclude-libs,ALL"],
            py_limited_api=True,
        )
    ],
    cmdclass={"build_ext": BuildWithEngine},
    options={"bdist_wheel": {"py_limited_api": "cp311"}},
)
