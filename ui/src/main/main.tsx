import { mountPage } from "../shared/mount";
import { MainPage } from "./main-page";

mountPage("index.html", () => <MainPage />);
