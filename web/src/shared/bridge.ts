// Imported first by every page entry, so the console bridge is in force before any page code runs.
import { installPageConsoleBridge } from './consoleBridge';

installPageConsoleBridge();
