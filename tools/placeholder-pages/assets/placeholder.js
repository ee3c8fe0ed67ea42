// Module entry of the placeholder pages; the import checks that one module can load another
// from the embedded table.
import { describe } from "./placeholder-helper.js";

document.documentElement.dataset.module = describe(document.body.dataset.page);
