<?php

declare(strict_types=1);

require_once dirname(__DIR__) . '/lib/admin.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\operatorPage;

use const Quorix\Web\Admin\ENROLMENT_KEY;

return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator): Page {
    unset($_SESSION[ENROLMENT_KEY]);
    return Page::redirect('/account');
});
