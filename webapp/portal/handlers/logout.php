<?php

declare(strict_types=1);

use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Frame\endSession;

// The token itself cannot be withdrawn; without the session nothing holds it.
return static function (Request $request, App $app): Page {
    endSession();
    return Page::redirect('/login?ended=signed_out');
};
