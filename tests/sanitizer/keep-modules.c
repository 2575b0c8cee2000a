/* Preloaded into the processes of the sanitizer run: dlclose leaves every
 * library loaded. The window library and Mesa unload the GL driver and the
 * X extension libraries they opened (swrast_dri.so, libGLX_mesa.so,
 * libXrandr.so, ...) while blocks those libraries allocated are still
 * referenced only from the libraries' own data. Once unloaded, the leak
 * checker finds the blocks unreferenced and reports them with frames in an
 * "<unknown module>", which no suppression can name. Kept loaded, their
 * data is scanned as usual, and whatever they do leak is reported with the
 * library's name. */
int dlclose(void* handle) {
  (void)handle;
  return 0;
}
