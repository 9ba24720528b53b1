// Names the page's bundles receive from outside its modules. Read by the type
// checker only.

/** The website origin the build may define (esbuild --define); absent otherwise. */
declare const __TORVANE_WEBSITE_ORIGIN__: string | undefined;
