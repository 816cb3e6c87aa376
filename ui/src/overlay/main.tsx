import { mountPage } from "../shared/mount";
import { createOverlayPage } from "./overlay-page";

mountPage("overlay.html", () => createOverlayPage().panel);
